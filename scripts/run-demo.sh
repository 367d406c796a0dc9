#!/bin/sh
# Starts the program in a demo working folder: a data archive, the disk tool,
# and a virtual USB stick (a sparse image file) as drive G:.
set -e
build=$(cd "${1:-build}" && pwd)
demo="$build/demo"
mkdir -p "$demo/default"
[ -f "$demo/data.fba" ] || head -c 10485760 /dev/urandom > "$demo/data.fba"
[ -f "$demo/usb-stick.img" ] || truncate -s 2G "$demo/usb-stick.img"
ln -sf "$build/bin/fbinst" "$demo/fbinst"
[ -f "$demo/default/2.html" ] || cat > "$demo/default/2.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tamsel</title></head>
<body style="font-family:sans-serif;font-size:12px"><h3>Tamsel</h3>
<p>插入U盘,选择它,然后点击"开始制作"。</p></body></html>
HTML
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
