#!/bin/sh
# Starts the program in a demo working folder: a data archive (the demo
# archive, see README.md "Making data.fba"), the disk tool,
# and a virtual USB stick (a sparse image file) as drive G:.
set -e
build=$(cd "${1:-build}" && pwd)
demo="$build/demo"
mkdir -p "$demo/default"
# The data archive is the demo archive the build makes; a data.fba of the
# user's own is kept unless it is no ISO 9660 image (the old random one).
is_iso() { [ "$(dd if="$1" bs=1 skip=32769 count=5 2>/dev/null)" = CD001 ]; }
if [ ! -f "$demo/data.fba" ] || ! is_iso "$demo/data.fba"; then
  [ -f "$build/archives/demo.fba" ] || { echo "no demo archive: $build/archives/demo.fba (make build makes it)" >&2; exit 1; }
  cp "$build/archives/demo.fba" "$demo/data.fba"
fi
[ -f "$demo/usb-stick.img" ] || truncate -s 2G "$demo/usb-stick.img"
ln -sf "$build/bin/fbinst" "$demo/fbinst"
[ -f "$demo/default/2.html" ] || cp "$(dirname "$0")/../packaging/default/2.html" "$demo/default/2.html"
[ -f "$demo/drives.table" ] || printf 'G: removable %s\n' "$demo/usb-stick.img" > "$demo/drives.table"
export TAMSEL_DRIVES="$demo/drives.table"
cd "$demo"
echo "demo folder: $demo (drive table: $TAMSEL_DRIVES)"
if [ -n "$DISPLAY" ]; then
  exec "$build/bin/tamsel"
else
  echo "no display: running under Xvfb"
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/bin/tamsel"
fi
