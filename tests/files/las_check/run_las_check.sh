#!/bin/bash
# Runs the independent LAS check: installs the pinned npm reader (integrity-checked by package-lock.json,
# no install scripts) into WORK_DIR once, writes a LAS file with WRITER and reads it back with check.mjs.
# Exit 77 (reported as skipped by CTest) when node or npm is missing or the registry cannot be reached.
# Usage: run_las_check.sh WRITER WORK_DIR
set -u
writer=$1
work=$2
case $0 in */*) src=${0%/*} ;; *) src=. ;; esac
src=$(cd "$src" && pwd)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "las check skipped: node and npm are needed"
  exit 77
fi
mkdir -p "$work"
if ! cmp -s "$src/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/@loaders.gl/las" ]; then
  cp "$src/package.json" "$src/package-lock.json" "$work/"
  if ! (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund >npm-ci.log 2>&1); then
    cat "$work/npm-ci.log"
    echo "las check skipped: the npm packages could not be installed"
    rm -f "$work/package-lock.json"
    exit 77
  fi
fi
cp "$src/check.mjs" "$work/"
"$writer" "$work/points.las" "$work/points.json" || exit 1
cd "$work" && node check.mjs points.las points.json
