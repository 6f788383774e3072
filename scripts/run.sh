#!/usr/bin/env bash
# Installs what is missing, builds the viewer and its user manual (Help > User Manual) in Release and starts it.
# Usage: scripts/run.sh [recording.tvk]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

tvk_install_deps
mkdir -p "$TVK_ROOT/build"
tvk_build_targets "$TVK_ROOT/build" tavik-viewer tavik-user-manual
viewer="$TVK_ROOT/build/stage/bin/tavik-viewer"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the viewer under Xvfb."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$viewer" "$@"
fi
exec "$viewer" "$@"
