#!/usr/bin/env bash
# How fast a viewer build answers clicks on the screen: menus timed from the click to their paint (and to the X
# server's map notice), in the situations docs/performance.md tabulates, each over RUNS runs on the cores CORES
# (the viewer, its X server, window manager and software renderer, and the busy processes where loaded):
#   a  loaded: three busy processes per core beside it, 9 sensors playing at a window of 60 frames
#   b  quiet: the same without them
#   c  loaded: a window switch 2 -> 60 while 9 sensors play (answers during and after it)
#   d  loaded: an area pick over a paused window of 60 frames (6.48 M points)
#   e  loaded: File > Save as > .las file of such a window, from the click to the dialog painted (3 tries a run)
# Not a test: run by hand with the benchmarks built (TVK_BENCH on), e.g.
#   bench/ui/menu_answers.sh build/stage/bin/tavik-viewer [out-folder] [a b c d e]
# Each benchmark's own output goes to out-folder/<situation>.txt; their summaries are printed at the end.
# Environment: BENCH_BIN (default: build/bench-bin of this tree), CORES (default 6,7), RUNS (default 3).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
viewer="$(readlink -f "$1")"
out="${2:-menu-answers-$(date +%Y%m%d-%H%M%S)}"
shift $(($# >= 2 ? 2 : 1))
situations=("$@")
[ ${#situations[@]} -gt 0 ] || situations=(a b c d e)
bin="${BENCH_BIN:-$here/../../build/bench-bin}"
cores="${CORES:-6,7}"
runs="${RUNS:-3}"
mkdir -p "$out"

loads=()
load_on() {  # three busy processes pinned to each core
  local c i
  for c in ${cores//,/ }; do
    for i in 1 2 3; do
      taskset -c "$c" sh -c 'while :; do :; done' &
      loads+=($!)
    done
  done
}
load_off() {
  local p
  for p in "${loads[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${loads[@]}"; do wait "$p" 2>/dev/null || true; done
  loads=()
}
trap load_off EXIT

run() {  # run NAME LOADED COMMAND...
  local name="$1" loaded="$2"
  shift 2
  echo "== $name ($(date +%T))"
  [ "$loaded" = loaded ] && load_on
  taskset -c "$cores" "$@" >"$out/$name.txt" 2>&1 || echo "   $name failed: see $out/$name.txt"
  load_off
}

for s in "${situations[@]}"; do
  case "$s" in
    a) run a-loaded-playing loaded "$bin/bench_screen_fps" --sensors 9 --windows 60 --no-csv --repeats "$runs" \
         --menu-tries 10 --seconds 3 "$viewer" ;;
    b) run b-quiet-playing quiet "$bin/bench_screen_fps" --sensors 9 --windows 60 --no-csv --repeats "$runs" \
         --menu-tries 10 --seconds 3 "$viewer" ;;
    c) run c-loaded-switch loaded "$bin/bench_window_switch" --repeats "$runs" "$viewer" ;;
    d) run d-loaded-area-pick loaded "$bin/bench_viewer_area_pick" --runs "$runs" "$viewer" ;;
    e) run e-loaded-save-as loaded "$bin/bench_viewer_area_pick" --runs "$runs" --picks 0 --save-as 3 "$viewer" ;;
    *) echo "unknown situation $s (a, b, c, d or e)" >&2; exit 1 ;;
  esac
done

echo
echo "viewer: $viewer; cores $cores; $runs runs each; min / median / max in ms"
for f in "$out"/a-*.txt "$out"/b-*.txt; do
  [ -f "$f" ] && echo "$(basename "$f" .txt):" && grep -E "^  menu (paint|map) ms" "$f"
done
for f in "$out"/c-*.txt "$out"/d-*.txt "$out"/e-*.txt; do
  [ -f "$f" ] && echo "$(basename "$f" .txt):" && grep -E "^viewer [0-9]+ \(|^min / median / max over|^over every click|^save as over" "$f"
done
exit 0
