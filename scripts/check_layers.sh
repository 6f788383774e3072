#!/usr/bin/env bash
# Checks the layers of src/ where the build cannot: a subsystem may include only subsystems of its own layer
# or below.
#   base < protocol < device < compute < files < scene < (lidar_visualizer, firmware, cloud) < ui < app
# Usage: scripts/check_layers.sh [root]   (root: the checkout, default the one holding this script)
# Fails (exit 1) on an upward include, quoted or in angle brackets ("ui/..." or <ui/...> from src/device), a
# relative include ("../files/..."), or a folder under src/ that is not in the layer list below (a new
# subsystem is added here with its layer). Links and their visibility, outside libraries, include paths and a
# sibling library's header included by its bare name are checked by tvk_library when the project is configured
# (cmake/TavikLibrary.cmake).
set -euo pipefail
root="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)"
cd "$root"

declare -A layer=(
  [base]=0 [protocol]=1 [device]=2 [compute]=3 [files]=4 [scene]=5
  [lidar_visualizer]=6 [firmware]=6 [cloud]=6
  [ui]=7 [app]=8
)
fail=0
complain() { echo "layer check: $*" >&2; fail=1; }

for dir in src/*/; do
  s="$(basename "$dir")"
  [ -n "${layer[$s]+x}" ] || complain "src/$s is not in the layer list of scripts/check_layers.sh"
done

# Includes: "<subsystem>/..." or <subsystem/...> from a file of a lower subsystem, and relative includes
# ("../files/...", which the include roots cannot refuse).
layer_table="$(for s in "${!layer[@]}"; do echo "$s ${layer[$s]}"; done)"
bad_includes="$(
  grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' src --include='*.h' --include='*.hpp' \
      --include='*.cpp' --include='*.cc' |
    awk -v table="$layer_table" '
      BEGIN { n = split(table, rows, "\n"); for (i = 1; i <= n; i++) { split(rows[i], kv, " "); lv[kv[1]] = kv[2] } }
      {
        file = $0; sub(/:.*/, "", file)
        rest = substr($0, length(file) + 2)
        num = rest; sub(/:.*/, "", num)
        inc = rest; sub(/^[^"<]*["<]/, "", inc); sub(/[">].*$/, "", inc)
        if (inc ~ /(^|\/)\.\.\//) {
          printf "%s:%s includes \"%s\": a relative include (include other folders by subsystem path)\n", file, num, inc
          next
        }
        if (index(inc, "/") == 0) next
        target = inc; sub(/\/.*/, "", target)
        own = file; sub(/^src\//, "", own); sub(/\/.*/, "", own)
        if (!(target in lv) || !(own in lv)) next
        if (lv[target] + 0 > lv[own] + 0)
          printf "%s:%s includes \"%s\": %s may not use %s (a higher layer)\n", file, num, inc, own, target
      }'
)"
if [ -n "$bad_includes" ]; then
  while IFS= read -r l; do complain "$l"; done <<<"$bad_includes"
fi

if [ "$fail" -ne 0 ]; then
  exit 1
fi
echo "layer check: passed"
