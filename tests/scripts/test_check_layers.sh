#!/usr/bin/env bash
# The layer check passes on the tree and fails on a copy with one deliberately upward include (quoted or in
# angle brackets), a relative include, or an unknown subsystem folder. Upward and undeclared links and global
# include paths are refused when the project is configured (tvk_library; tests/base/test_tvk_library.cmake).
# Usage: test_check_layers.sh <source root> <scratch folder>
set -euo pipefail
src_root="$1"
scratch="$2"
check="$src_root/scripts/check_layers.sh"
failures=0

expect() {  # expect pass|fail <what> <root>
  local want="$1" what="$2" root="$3" got
  if "$check" "$root" >"$scratch/out.log" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" = "$want" ]; then
    echo "ok: $what ($got)"
  else
    echo "FAILED: $what: expected $want, got $got"; cat "$scratch/out.log"; failures=$((failures + 1))
  fi
}

fresh_copy() {  # a copy of src/ and the check beside it
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree/scripts"
  cp -r "$src_root/src" "$scratch/tree/src"
  cp "$check" "$scratch/tree/scripts/"
}

mkdir -p "$scratch"
expect pass "the tree" "$src_root"

fresh_copy
echo '#include "ui/viewer_mainwindow.h"' >>"$scratch/tree/src/device/device_base.cpp"
expect fail "device includes a window header" "$scratch/tree"

fresh_copy
echo '#include "files/tvk/pcl_saver.h"' >>"$scratch/tree/src/compute/point_computer.h"
expect fail "compute includes the recorder" "$scratch/tree"

fresh_copy
echo '#include "app/viewer_core.h"' >>"$scratch/tree/src/ui/device/device_panel_services.cpp"
expect fail "the device panel includes the core" "$scratch/tree"

fresh_copy
echo '#include "protocol/crc_sdk.h"' >>"$scratch/tree/src/ui/device/device_panel_services.cpp"
expect pass "a downward include" "$scratch/tree"

fresh_copy
echo '#include <files/tvk/pcl_saver.h>' >>"$scratch/tree/src/compute/point_computer.h"
expect fail "compute includes the recorder in angle brackets" "$scratch/tree"

fresh_copy
echo '#include <base/pose.h>' >>"$scratch/tree/src/device/device_base.cpp"
expect pass "a downward include in angle brackets" "$scratch/tree"

fresh_copy
echo '#include "../files/tvk/pcl_saver.h"' >>"$scratch/tree/src/compute/point_computer.h"
expect fail "compute includes the recorder by a relative path" "$scratch/tree"

fresh_copy
echo '#include "../sdk/sdk_lidar.h"' >>"$scratch/tree/src/protocol/classic/lidarapi.cpp"
expect fail "a relative include inside one subsystem" "$scratch/tree"

fresh_copy
mkdir -p "$scratch/tree/src/stray"
expect fail "a folder outside the layer list" "$scratch/tree"

rm -rf "$scratch/tree"
[ "$failures" -eq 0 ]
