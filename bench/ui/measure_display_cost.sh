#!/usr/bin/env bash
# What one shown point costs in the running viewer, scene included: the viewer opens a version 1.0 recording
# of one frame of zero-filled packages (a sparse file of a few KiB on disk) holding N points, shows it, and
# its peak resident memory (VmHWM) is read once it has settled. The cost per point is the growth over the
# idle viewer divided by N; the same is given for the resident size at rest (VmRSS, read when the peak has not
# grown for 15 s, long after the last render). Not a test: run by hand, e.g.
#   bench/ui/measure_display_cost.sh build/stage/bin/tavik-viewer 1000000 2000000 4000000
# Needs xvfb-run and python3. Each run starts its own X screen and ends the viewer it started.
set -euo pipefail
work="$(mktemp -d /tmp/tvk-cost.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# A root of its own beside a copy of the executable: its configuration skips the before-use notice (a modal
# box that would hold the recording back); the sensor models are those of the build.
stage="$(cd "$(dirname "$1")/.." && pwd)"
mkdir -p "$work/root/bin" "$work/root/data/config"
cp "$1" "$work/root/bin/tavik-viewer"
ln -s "$stage/data/model" "$work/root/data/model"
printf '[Property]\nbefore_use_notice_enable=false\n' >"$work/root/data/config/Config.ini"
viewer="$work/root/bin/tavik-viewer"
shift
export XDG_RUNTIME_DIR="$work/xdg" QT_LOGGING_RULES="*.debug=false"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

craft() {  # craft FILE POINTS
  python3 - "$1" "$2" <<'PY'
import struct, sys
path, points = sys.argv[1], int(sys.argv[2])
packages = points // 100
head = b"tavik_tech".ljust(16, b"\0") + bytes([1, 0, 0, 0]) + b"\x67\xA7\x0E\xAC" + bytes([1])
head += b"3GGDJ1234500101".ljust(16, b"\0") + b"\0" * 16 + bytes([0, 9]) + b"\x5A" * 24
start = len(head)
end = start + 32 + packages * 1319
with open(path, "wb") as f:
    f.write(head + struct.pack("<QQQQ", start, end, 0, packages))
    f.truncate(end)
PY
}

peak() {  # peak [FILE]: the viewer's VmHWM and VmRSS in KiB once its resident size has stopped growing
  local pid out="$work/out.txt"
  xvfb-run -a -s "-screen 0 1600x1000x24" "$viewer" "$@" >"$out" 2>&1 &
  local runner=$!
  for _ in $(seq 100); do
    pid="$(pgrep -n -P "$(pgrep -n -P "$runner" || echo 0)" -x tavik-viewer || pgrep -n -P "$runner" -x tavik-viewer || true)"
    [ -n "$pid" ] && break
    sleep 0.2
  done
  local last=-1 now steady=0
  for _ in $(seq 480); do
    sleep 0.5
    now="$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)"
    if [ "$now" = "$last" ]; then steady=$((steady + 1)); else steady=0; fi
    last="$now"
    [ "$steady" -ge 30 ] && break  # 15 s without growth
  done
  local rest
  rest="$(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)"
  kill "$pid" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  echo "$last $rest"
}

read -r idle idle_rest <<<"$(peak)"
echo "idle viewer: VmHWM $((idle / 1024)) MiB, VmRSS $((idle_rest / 1024)) MiB"
for n in "$@"; do
  craft "$work/frame.tvk" "$n"
  read -r kib rest <<<"$(peak "$work/frame.tvk")"
  echo "frame of $n points: VmHWM $((kib / 1024)) MiB, $(( (kib - idle) * 1024 / n )) bytes per point over idle;" \
    "at rest VmRSS $((rest / 1024)) MiB, $(( (rest - idle_rest) * 1024 / n )) bytes per point over idle"
done
