// Reads a LAS file written by the viewer with loaders.gl's LAS reader (not our code) and compares it with
// the points that were handed to the exporter: positions, intensities, colours and the header's bounds.
// Usage: node check.mjs FILE.las POINTS.json   (exit 0 when everything matches)
import {load} from '@loaders.gl/core';
import {LASLoader} from '@loaders.gl/las';
import {readFileSync} from 'fs';

const [lasPath, jsonPath] = process.argv.slice(2);
const bytes = readFileSync(lasPath);
const expected = JSON.parse(readFileSync(jsonPath, 'utf8'));
const data = await load(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), LASLoader,
                        {worker: false});

let failures = 0;
function fail(msg) {
  if (failures++ < 20) console.error('MISMATCH: ' + msg);
}

// The colour ramp of the export, computed here from the table of the file format.
function ramp(r) {
  if (r < 30) return [0, Math.trunc(r * 255 / 30), 255];
  if (r < 90) return [0, 255, Math.trunc((90 - r) * 255 / 60)];
  if (r < 150) return [Math.trunc((r - 90) * 255 / 60), 255, 0];
  return [255, Math.trunc((255 - r) * 255 / 106), 0];
}

const meta = data.loaderData;
if (meta.pointsFormatId !== 2) fail(`point format ${meta.pointsFormatId}`);
if (meta.pointsStructSize !== 26) fail(`record length ${meta.pointsStructSize}`);
if (meta.pointsOffset !== 227) fail(`point offset ${meta.pointsOffset}`);
if (meta.scale.some((s) => s !== 0.001)) fail(`scale ${meta.scale}`);
if (meta.offset.some((o) => o !== 0)) fail(`offset ${meta.offset}`);
if (meta.pointsCount !== expected.length || data.header.vertexCount !== expected.length) {
  fail(`point count ${meta.pointsCount}/${data.header.vertexCount}, expected ${expected.length}`);
}

const pos = data.attributes.POSITION.value;
const intensity = data.attributes.intensity.value;
const colour = data.attributes.COLOR_0.value;
const colourSize = data.attributes.COLOR_0.size;
const mins = [Infinity, Infinity, Infinity];
const maxs = [-Infinity, -Infinity, -Infinity];
const n = Math.min(expected.length, data.header.vertexCount);
for (let i = 0; i < n; ++i) {
  const [x, y, z, reflectivity] = expected[i];
  const want = [x, y, z];
  for (let a = 0; a < 3; ++a) {
    const got = pos[3 * i + a];
    // millimetre units, truncated toward zero; the reader hands out single-precision metres
    if (Math.abs(got - want[a]) > 0.001 + 1e-5 || Math.abs(got) > Math.abs(want[a]) + 1e-5) {
      fail(`point ${i} axis ${a}: ${got} for ${want[a]}`);
    }
    mins[a] = Math.min(mins[a], got);
    maxs[a] = Math.max(maxs[a], got);
  }
  if (intensity[i] !== reflectivity) fail(`point ${i} intensity ${intensity[i]} for ${reflectivity}`);
  const rgb = ramp(reflectivity);
  for (let c = 0; c < 3; ++c) {
    if (colour[colourSize * i + c] !== rgb[c]) {
      fail(`point ${i} colour ${Array.from(colour.slice(colourSize * i, colourSize * i + 3))} for ${rgb}`);
      break;
    }
  }
}
for (let a = 0; a < 3; ++a) {
  if (Math.abs(meta.mins[a] - mins[a]) > 1e-5 || Math.abs(meta.maxs[a] - maxs[a]) > 1e-5) {
    fail(`bounds axis ${a}: header [${meta.mins[a]}, ${meta.maxs[a]}], points [${mins[a]}, ${maxs[a]}]`);
  }
}
if (failures) {
  console.error(`${failures} mismatches`);
  process.exit(1);
}
console.log(`LAS check passed: ${n} points, positions, intensities, colours and bounds match`);
