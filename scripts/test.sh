#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests:
#   0. the include check of src/ (scripts/check_layers.sh; links are checked when the project is configured);
#   1. Release build, every test (sockets inside a private network namespace, rendering under Xvfb);
#   2. AddressSanitizer build (clang, without VTK and PCL) running the tests labelled "sanitize" (base kit,
#      protocol, device, pipeline, file, firmware-update, announcement, sensor-model reader, device-panel, core
#      and end-to-end tests), plus a short run of every fuzz target;
#   3. ThreadSanitizer build of the same tests.
# Exits non-zero on any failure. Every test runs once: timing-bound tests wait while progress continues, so a
# loaded machine makes them slower, not red. Socket tests that cannot get a private network namespace here are
# listed as skipped with the reason. Compiler warnings fail these builds (TVK_WERROR). TVK_SKIP_SANITIZERS=1
# skips 2 and 3; TVK_JOBS sets the parallel build jobs, TVK_TEST_JOBS the tests run side by side (twice TVK_JOBS).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

tvk_install_deps
export XDG_RUNTIME_DIR="$(mktemp -d /tmp/tvk-xdg.XXXXXX)"
chmod 700 "$XDG_RUNTIME_DIR"
fail=0
start=$SECONDS

# Most tests spend their time waiting for protocol time-outs, devices and windows, not computing: twice as many
# run side by side as there are build jobs (the suite holds on a machine loaded at three times its cores).
TVK_TEST_JOBS="${TVK_TEST_JOBS:-$((2 * TVK_JOBS))}"

# tvk_ctest DIR [ctest args...]: runs the tests of a build once; the reasons of skipped tests are printed.
tvk_ctest() {
  local dir="$1"; shift
  local rc=0
  (cd "$dir" && ctest -j "$TVK_TEST_JOBS" --output-on-failure "$@") || rc=1
  local log="$dir/Testing/Temporary/LastTest.log"
  if [ -f "$log" ] && grep -q '^SKIPPED: ' "$log"; then
    echo "Skipped, with the reason:"
    grep -h '^SKIPPED: ' "$log" | sort | uniq -c
  fi
  return "$rc"
}
echo "== Layer check"
"$TVK_ROOT/scripts/check_layers.sh" || fail=1

echo "== Release build"
mkdir -p "$TVK_ROOT/build"
tvk_build "$TVK_ROOT/build" -DTVK_WERROR=ON
echo "== Tests (built in $((SECONDS - start)) s)"
tvk_ctest "$TVK_ROOT/build" --timeout 900 || fail=1

if [ "${TVK_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== AddressSanitizer build with fuzz targets"
  mkdir -p "$TVK_ROOT/build-asan"
  CC=clang CXX=clang++ tvk_build "$TVK_ROOT/build-asan" -DTVK_LIGHT=ON -DTVK_SANITIZE=address -DTVK_FUZZ=ON -DTVK_BENCH=OFF -DTVK_WERROR=ON
  tvk_ctest "$TVK_ROOT/build-asan" -L sanitize --timeout 900 || fail=1

  echo "== Fuzz targets (short bounded runs, $TVK_JOBS at a time)"
  fuzz_one() {
    local f="$1" name corpus
    name="$(basename "$f")"
    corpus="$TVK_ROOT/build-asan/fuzz-corpus/$name"
    mkdir -p "$corpus"
    local seeds=()
    [ -d "$TVK_ROOT/tests/fuzz/corpus/$name" ] && seeds+=("$TVK_ROOT/tests/fuzz/corpus/$name")
    if "$f" -max_total_time="${TVK_FUZZ_SECONDS:-15}" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" "${seeds[@]}" \
        >"$corpus.log" 2>&1; then
      echo "fuzz $name: passed"
    else
      echo "fuzz $name: FAILED"; tail -40 "$corpus.log"; return 1
    fi
  }
  export -f fuzz_one
  export TVK_ROOT
  find "$TVK_ROOT/build-asan/fuzz-bin" -maxdepth 1 -name 'fuzz_*' -type f -perm -u+x -print0 | sort -z |
    xargs -0 -r -n 1 -P "$TVK_JOBS" bash -c 'fuzz_one "$1"' _ || fail=1

  echo "== ThreadSanitizer build"
  mkdir -p "$TVK_ROOT/build-tsan"
  CC=clang CXX=clang++ tvk_build "$TVK_ROOT/build-tsan" -DTVK_LIGHT=ON -DTVK_SANITIZE=thread -DTVK_BENCH=OFF -DTVK_WERROR=ON
  tvk_ctest "$TVK_ROOT/build-tsan" -L sanitize --timeout 900 || fail=1
fi

echo "== Done in $((SECONDS - start)) s"
if [ "$fail" -ne 0 ]; then
  echo "Some tests failed."
  exit 1
fi
