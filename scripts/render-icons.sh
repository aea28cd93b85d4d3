#!/usr/bin/env bash
# Renders the program's icon, packaging/linux/icons/vrk-auto-backup.svg, into the pictures that
# are committed beside it: the PNGs of the hicolor theme that the Debian package installs, the
# 32 px PNG the Qt window and its tray icon start from, and the .ico the Windows executable
# carries. Run it after changing the drawing; the build itself only copies the results.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in rsvg-convert convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
svg=packaging/linux/icons/vrk-auto-backup.svg
hicolor=packaging/linux/icons/hicolor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # SIZE OUTPUT: the drawing as an 8-bit RGBA PNG without a time stamp in it
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio "$svg" --output "$work/raw.png"
  convert "$work/raw.png" -strip -define png:color-type=6 -define png:bit-depth=8 "PNG32:$2"
}

for size in 16 24 32 48 64 128 256; do
  mkdir -p "$hicolor/${size}x${size}/apps"
  render "$size" "$hicolor/${size}x${size}/apps/vrk-auto-backup.png"
done
cp "$hicolor/32x32/apps/vrk-auto-backup.png" app/resources/vrk-auto-backup.png

# Windows shows 16 and 32 in lists and the taskbar, 24 and 48 at other scalings, 256 in large
# views. ImageMagick writes the small ones as bitmaps, which every Windows reads; the 256 one is
# added as the PNG itself, as Windows Vista and later read it (a bitmap would be 270 KB).
small=()
for size in 16 24 32 48; do
  small+=("$hicolor/${size}x${size}/apps/vrk-auto-backup.png")
done
convert "${small[@]}" "$work/small.ico"
python3 - "$work/small.ico" "$hicolor/256x256/apps/vrk-auto-backup.png" \
  app/resources/vrk-auto-backup.ico <<'PYTHON'
import struct, sys
small, png_path, out = open(sys.argv[1], "rb").read(), sys.argv[2], sys.argv[3]
png = open(png_path, "rb").read()
count = struct.unpack_from("<HHH", small)[2]
entries = [list(struct.unpack_from("<BBBBHHII", small, 6 + 16 * i)) for i in range(count)]
images = [small[e[7]:e[7] + e[6]] for e in entries]
entries.append([0, 0, 0, 0, 1, 32, len(png), 0])  # width and height 0 stand for 256
images.append(png)
offset = 6 + 16 * len(entries)
header = struct.pack("<HHH", 0, 1, len(entries))
for entry, image in zip(entries, images):
    entry[7] = offset
    header += struct.pack("<BBBBHHII", *entry)
    offset += len(image)
open(out, "wb").write(header + b"".join(images))
PYTHON
identify -format '%f: %wx%h\n' app/resources/vrk-auto-backup.ico
