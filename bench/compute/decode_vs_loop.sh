#!/usr/bin/env bash
# Decode per core as a fraction of the read-once/write-once loop, per data type: runs bench_point_decoder
# RUNS times (default 3) pinned to one core (CPU, default 4) and prints min/median/max of the ratio
# decode items/s ÷ loop items/s, for the display path (BM_DecodeToDisplay) and the record path
# (BM_DecodeTransformColourFilter), reflectivity colouring.
#   bench/compute/decode_vs_loop.sh build/bench-bin/bench_point_decoder [RUNS] [CPU]
set -euo pipefail
bin=${1:?path to bench_point_decoder}
runs=${2:-3}
cpu=${3:-4}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((i = 0; i < runs; ++i)); do
  taskset -c "$cpu" "$bin" --benchmark_filter='BM_(DecodeToDisplay|DecodeTransformColourFilter|ReadOnceWriteOnce)' \
    --benchmark_min_time=0.3 --benchmark_format=json >"$out/run$i.json" 2>/dev/null
done
python3 - "$out" "$runs" <<'PY'
import json, sys, statistics
d, runs = sys.argv[1], int(sys.argv[2])
ratios = {}  # (path, type) -> [ratio per run]
rates = {}
for i in range(runs):
    b = {x["name"]: x["items_per_second"] for x in json.load(open(f"{d}/run{i}.json"))["benchmarks"]}
    for t in (0, 1, 2, 3, 4, 5, 7, 8):
        loop = b[f"BM_ReadOnceWriteOnce/type:{t}"]
        rates.setdefault(("loop", t), []).append(loop)
        for path, name in (("display", "BM_DecodeToDisplay"), ("records", "BM_DecodeTransformColourFilter")):
            v = b[f"{name}/type:{t}/mode:4"]
            rates.setdefault((path, t), []).append(v)
            ratios.setdefault((path, t), []).append(v / loop)
fmt = lambda xs: "%.3f / %.3f / %.3f" % (min(xs), statistics.median(xs), max(xs))
mfmt = lambda xs: "%.1f / %.1f / %.1f" % tuple(x / 1e6 for x in (min(xs), statistics.median(xs), max(xs)))
print("type | loop M returns/s | display M/s | display / loop | records M/s | records / loop   (min / median / max)")
for t in (0, 1, 2, 3, 4, 5, 7, 8):
    print(f"{t} | {mfmt(rates[('loop', t)])} | {mfmt(rates[('display', t)])} | {fmt(ratios[('display', t)])} | "
          f"{mfmt(rates[('records', t)])} | {fmt(ratios[('records', t)])}")
PY
