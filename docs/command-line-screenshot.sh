#!/usr/bin/env bash
# Unpacks the Debian package into a temporary root and starts the unpacked program on a virtual display
# with two workbooks and a folder on its command line, as a file manager's "Open With" would, then
# takes a picture of its window. The workbooks are the project's samples. Not part of the tests; needs
# xvfb and python3.
#
#   docs/command-line-screenshot.sh PACKAGE.deb SCREENSHOT.png
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deb=$1 screenshot=$(realpath -m "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"

# Two workbooks, and a folder whose scan adds the workbook in it and the one in its subfolder but
# leaves out the office lock file beside them.
# A folder of a fixed name, so that the picture does not show a random one.
work=${TMPDIR:-/tmp}/quillset-screenshot/Workbooks
rm -rf "${work%/Workbooks}"
trap 'rm -rf "$tmp" "${work%/Workbooks}"' EXIT
mkdir -p "$work/Reports/2024"
cp "$top/data/Samples/Sales by Region.xls" "$top/data/Samples/Product Inventory.xlsx" "$work/"
cp "$top/data/Samples/Quarterly Budget 2024.xlsx" "$work/Reports/"
cp "$top/data/Samples/Team Timesheet.xls" "$work/Reports/2024/"
touch "$work/Reports/~\$Quarterly Budget 2024.xlsx"

home=${work%/Workbooks}/home
mkdir -p "$home/Desktop" "$tmp/fb"
export HOME=$home XDG_CONFIG_HOME=$home/.config
# Xvfb keeps its screen in an XWD file in -fbdir, so no X client is needed to take the picture.
xvfb-run -a -s "-screen 0 800x600x24 -nocursor -fbdir $tmp/fb" bash -c '
  "$1/usr/bin/quillset" "$2/Sales by Region.xls" "$2/Product Inventory.xlsx" "$2/Reports" &
  program=$!
  sleep 4
  cp "$3/Xvfb_screen0" "$3/shot.xwd"
  kill -TERM $program
  wait $program' _ "$tmp/root" "$work" "$tmp/fb"
# The window is all that is not black on the screen: cut it out and write it as PNG.
python3 - "$tmp/fb/shot.xwd" "$screenshot" <<'PY'
import struct, sys, zlib

data = open(sys.argv[1], "rb").read()
header = struct.unpack(">25I", data[:100])
size, width, height, byte_order, bits, line = header[0], header[4], header[5], header[7], header[11], header[12]
colours = header[19]
assert bits == 32, "expected 32 bits a pixel"
pixels = data[size + 12 * colours:]
order = "<" if byte_order == 0 else ">"

def rgb(x, y):
    value = struct.unpack_from(order + "I", pixels, y * line + 4 * x)[0]
    return bytes(((value >> 16) & 255, (value >> 8) & 255, value & 255))

lit = [(x, y) for y in range(0, height, 2) for x in range(0, width, 2) if rgb(x, y) != b"\0\0\0"]
left, right = min(x for x, _ in lit), max(x for x, _ in lit) + 2
top, bottom = min(y for _, y in lit), max(y for _, y in lit) + 2
right, bottom = min(right, width), min(bottom, height)
rows = b"".join(b"\0" + b"".join(rgb(x, y) for x in range(left, right)) for y in range(top, bottom))

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", right - left, bottom - top, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
echo "$screenshot"
