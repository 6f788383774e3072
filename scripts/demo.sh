#!/usr/bin/env bash
# Tries the viewer without hardware: the device simulator (two sensors, a three-head sensor and a hub with
# three sensors; the direct sensors report extrinsic parameters that spread their models apart) and the
# viewer side by side in a private network namespace (adapter tvk0, 192.0.2.1/24). Builds first if needed: the
# viewer with its user manual, the simulator and tavik-fwgen (firmware files for the simulated devices).
# Usage: scripts/demo.sh [viewer arguments...]     (root, or a kernel that allows unprivileged user namespaces)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

NETNS_RUN="$TVK_ROOT/scripts/netns-run"

# Packages and the build outside the namespace only: inside it there is no network to fetch packages from,
# and the second pass would build again.
if [ "${TVK_DEMO_INSIDE:-}" != 1 ]; then
  tvk_install_deps
  mkdir -p "$TVK_ROOT/build"
  tvk_build_targets "$TVK_ROOT/build" tavik-viewer tavik-user-manual tavik-sim tavik-fwgen
  exec "$NETNS_RUN" env TVK_DEMO_INSIDE=1 DISPLAY="${DISPLAY:-}" bash "$0" "$@"
fi

bin="$TVK_ROOT/build/stage/bin"
"$bin/tavik-sim" \
  --sensor 192.0.2.10:0TFDH7600100201:6:0,0,0,2000,1500,1000 \
  --sensor 192.0.2.11:0TFDH7600100202:6:0,0,180,-2000,1500,1000 \
  --three-head 192.0.2.13,192.0.2.14,192.0.2.15:1TVDH760010030:0,0,-90,0,-2000,1200 \
  --hub 192.0.2.12:3HUB00000000001 --slot 1:1HDDH3200100301:1 --slot 2:1HDDH3200100302:1 --slot 9:1HDDH3200100309:1 \
  --data-type 2 --points-per-s 240000 --broadcast 192.0.2.255 --update &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the viewer under Xvfb."
  xvfb-run -a -s "-screen 0 1600x1000x24" "$bin/tavik-viewer" "$@"
else
  "$bin/tavik-viewer" "$@"
fi
