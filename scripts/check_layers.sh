#!/usr/bin/env bash
# Checks the layers of src/: a subsystem may include and link only subsystems of its own layer or below.
#   base < protocol < device < compute < files < scene < (lidar_visualizer, firmware, cloud) < ui < app
# Usage: scripts/check_layers.sh [root]   (root: the checkout, default the one holding this script)
# Fails (exit 1) on an upward include ("ui/..." from src/device), an upward link (a library of src/compute
# linking one of src/files), a global include_directories() in src/, or a folder under src/ that is not in
# the layer list below (a new subsystem is added here with its layer).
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

# Subsystem of a path below src/: its first folder (src/ui/device/x.h -> ui).
subsystem_of() { local rel="${1#src/}"; echo "${rel%%/*}"; }

for dir in src/*/; do
  s="$(basename "$dir")"
  [ -n "${layer[$s]+x}" ] || complain "src/$s is not in the layer list of scripts/check_layers.sh"
done

# Includes: "<subsystem>/..." from a file of a lower subsystem.
layer_table="$(for s in "${!layer[@]}"; do echo "$s ${layer[$s]}"; done)"
upward_includes="$(
  grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src --include='*.h' --include='*.hpp' \
      --include='*.cpp' --include='*.cc' |
    awk -v table="$layer_table" '
      BEGIN { n = split(table, rows, "\n"); for (i = 1; i <= n; i++) { split(rows[i], kv, " "); lv[kv[1]] = kv[2] } }
      {
        file = $0; sub(/:.*/, "", file)
        rest = substr($0, length(file) + 2)
        num = rest; sub(/:.*/, "", num)
        inc = rest; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
        if (index(inc, "/") == 0) next
        target = inc; sub(/\/.*/, "", target)
        own = file; sub(/^src\//, "", own); sub(/\/.*/, "", own)
        if (!(target in lv) || !(own in lv)) next
        if (lv[target] + 0 > lv[own] + 0)
          printf "%s:%s includes \"%s\": %s may not use %s (a higher layer)\n", file, num, inc, own, target
      }'
)"
if [ -n "$upward_includes" ]; then
  while IFS= read -r l; do complain "$l"; done <<<"$upward_includes"
fi

# Links: every library defined under src/ belongs to its folder's subsystem; it may link only libraries of its
# own layer or below.
cmake_files="$(find src -name CMakeLists.txt -o -name '*.cmake' | sort)"
# "<kind> <target> <subsystem-or-dependency>" lines: "def tvk_x device", "dep tvk_x tvk_y".
pairs="$(
  for f in $cmake_files; do
    dir="$(dirname "$f")"
    [ "$dir" = src ] && continue
    s="$(subsystem_of "$dir/x")"
    # One line per file, comments dropped, so a call may span lines.
    sed -e 's/#.*$//' "$f" | tr '\n' ' ' | awk -v s="$s" '
      {
        text = $0
        while (match(text, /add_library\([ \t]*[A-Za-z0-9_]+/)) {
          name = substr(text, RSTART + 12, RLENGTH - 12); gsub(/[ \t]/, "", name)
          print "def", name, s
          text = substr(text, RSTART + RLENGTH)
        }
        text = $0
        while (match(text, /target_link_libraries\([^)]*\)/)) {
          call = substr(text, RSTART + 22, RLENGTH - 23)
          n = split(call, w, /[ \t]+/)
          first = ""
          for (i = 1; i <= n; i++) {
            if (w[i] == "") continue
            if (first == "") { first = w[i]; continue }
            if (w[i] ~ /^tvk_/) print "dep", first, w[i]
          }
          text = substr(text, RSTART + RLENGTH)
        }
      }'
  done
)"
declare -A lib_subsystem=()
while read -r kind name value; do
  [ "$kind" = def ] && lib_subsystem[$name]="$value"
done <<<"$pairs"
while read -r kind name value; do
  [ "$kind" = dep ] || continue
  from="${lib_subsystem[$name]:-}"
  to="${lib_subsystem[$value]:-}"
  [ -n "$from" ] && [ -n "$to" ] || continue
  [ -n "${layer[$from]+x}" ] && [ -n "${layer[$to]+x}" ] || continue
  if [ "${layer[$to]}" -gt "${layer[$from]}" ]; then
    complain "$name ($from) links $value ($to): a higher layer"
  fi
done <<<"$pairs"

# No global include path: every library publishes its own subsystem folder only.
if grep -rnE '^[[:space:]]*include_directories[[:space:]]*\(' $cmake_files >&2; then
  complain "global include_directories() in src/: use tvk_subsystem_headers(<target> <subsystem>)"
fi

if [ "$fail" -ne 0 ]; then
  exit 1
fi
echo "layer check: passed"
