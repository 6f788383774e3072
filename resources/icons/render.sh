#!/bin/sh
# Renders every icon source in src/ to png/<name>.png.
# Toolbar and menu icons are rendered at twice their drawing size so they stay
# crisp when Qt scales them; the logo and the combo-box arrow keep their own size.
# The PNGs are kept in the source tree, so building does not need rsvg-convert.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/png"
command -v rsvg-convert >/dev/null 2>&1 || { echo "rsvg-convert not found (package librsvg2-bin)" >&2; exit 1; }
count=0
for svg in "$here"/src/*.svg; do
    name=$(basename "$svg" .svg)
    out="$here/png/$name.png"
    case "$name" in
        TAVIK_PC_logo@256px)   rsvg-convert -w 256 -h 256 "$svg" -o "$out" ;;
        combobox-down-arrow2)  rsvg-convert -w 12 -h 8 "$svg" -o "$out" ;;
        ic_topbar_switch_*)    rsvg-convert -w 80 -h 80 "$svg" -o "$out" ;;
        *)                     rsvg-convert -w 64 -h 64 "$svg" -o "$out" ;;
    esac
    count=$((count + 1))
done
echo "rendered $count icons into $here/png"
