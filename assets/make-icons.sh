#!/usr/bin/env bash
# Render the panel icons from korvan-source.svg.
#
#   korvan.ico       16, 32, 48, 64, 128, 256 px (32 px is the 2nd image)
#   korvan.png       256x256 application icon
#   tray-icon.png    32x32 tray icon (dark tile + bright glyph: readable on dark and light panels)
#   toast-icon.png   128x128 notification icon
#
# Usage: assets/make-icons.sh        (run from anywhere; writes next to this script)
# Needs rsvg-convert (librsvg2-bin) and ImageMagick; installs them with apt-get when missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$here/korvan-source.svg"
[ -f "$src" ] || { echo "missing $src" >&2; exit 1; }

# --- tools -------------------------------------------------------------------
need_pkgs=()
for pkg in librsvg2-bin imagemagick; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        need_pkgs+=("$pkg")
    fi
done
if [ "${#need_pkgs[@]}" -gt 0 ]; then
    echo "installing: ${need_pkgs[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${need_pkgs[@]}"
fi

# Use the Debian binaries directly (ImageMagick 6 in bookworm, 7 later).
if [ -x /usr/bin/magick ]; then im=(/usr/bin/magick); identify=(/usr/bin/magick identify)
else im=(/usr/bin/convert); identify=(/usr/bin/identify); fi
rsvg=/usr/bin/rsvg-convert

# --- render --------------------------------------------------------------------
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

render() {  # render SIZE OUT.png  - rasterise the SVG straight at the target size (sharper than downscaling)
    "$rsvg" --width "$1" --height "$2" --keep-aspect-ratio --format png "$src" -o "$tmp/raw.png"
    # strip metadata/timestamps so reruns give byte-identical files
    "${im[@]}" "$tmp/raw.png" -strip -define png:exclude-chunks=date,time PNG32:"$3"
}

ico_sizes=(16 32 48 64 128 256)   # order matters: 32 px must be among the first images
ico_parts=()
for s in "${ico_sizes[@]}"; do
    render "$s" "$s" "$tmp/ico-$s.png"
    ico_parts+=("$tmp/ico-$s.png")
done
"${im[@]}" "${ico_parts[@]}" "$here/korvan.ico"

render 256 256 "$here/korvan.png"
render 32  32  "$here/tray-icon.png"
render 128 128 "$here/toast-icon.png"

# --- check ---------------------------------------------------------------------
got="$("${identify[@]}" -format '%wx%h\n' "$here/korvan.ico" | tr '\n' ' ')"
echo "korvan.ico: $got"
for s in "${ico_sizes[@]}"; do
    case " $got " in *" ${s}x${s} "*) ;; *) echo "korvan.ico lacks ${s}x${s}" >&2; exit 1;; esac
done
first32="$("${identify[@]}" -format '%wx%h\n' "$here/korvan.ico" | head -n 32 | grep -c '^32x32$' || true)"
[ "$first32" -ge 1 ] || { echo "32x32 is not among the first 32 images of korvan.ico" >&2; exit 1; }
for f in korvan.png:256x256 tray-icon.png:32x32 toast-icon.png:128x128; do
    file="${f%%:*}" want="${f#*:}"
    have="$("${identify[@]}" -format '%wx%h' "$here/$file")"
    [ "$have" = "$want" ] || { echo "$file is $have, expected $want" >&2; exit 1; }
    echo "$file: $have"
done
echo "icons written to $here"
