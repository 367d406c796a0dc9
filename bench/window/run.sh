#!/bin/sh
# The program's window, under Xvfb with openbox as the window manager, in a
# temporary working folder (data file, start page, drive G: on a sparse
# image, a stand-in disk tool that waits while the file "hold" exists) and
# with the vendor site unreachable (TAMSEL_SITE: a loopback port that
# refuses connections):
#  - start-up: seconds from starting build/bin/tamsel until the X server
#    maps its window (bench_window_map); one start to warm the caches, then
#    the median of RUNS starts (default 5);
#  - CPU use over BENCH_SECONDS (default 30) while the working animation of
#    a make plays: UI thread, playback thread, the whole process and the web
#    view's helper processes (bench_window_cpu).
set -e
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
runs=${RUNS:-5}
[ "$runs" -ge 5 ] 2>/dev/null || { echo "RUNS must be 5 or more"; exit 1; }
for f in tamsel bench_window_map bench_window_cpu; do
  [ -x "$build/bin/$f" ] || { echo "$f is not built in $build"; exit 1; }
done
if [ "${2:-}" != --in-display ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" sh "$0" "$build" --in-display
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-window-bench.XXXXXX")
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
openbox > /dev/null 2>&1 &
wm=$!
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "openbox did not start"; exit 1; }
  sleep 0.1
done

folder="$work/folder"
mkdir -p "$folder/default"
head -c 4096 /dev/zero > "$folder/data.fba"
cat > "$folder/default/2.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tamsel</title></head>
<body><p>Tamsel</p></body></html>
HTML
printf '#!/bin/sh\nwhile [ -f hold ]; do sleep 1; done\n' > "$folder/fbinst"
chmod 755 "$folder/fbinst"
truncate -s 64M "$work/stick.img"
echo "G: removable $work/stick.img" > "$work/drives.table"
export TAMSEL_DRIVES="$work/drives.table" TAMSEL_SITE=http://127.0.0.1:1
cd "$folder"

title="Tamsel3.1精简版"
first=$("$build/bin/bench_window_map" "$title" "$build/bin/tamsel")
: > "$work/starts"
for run in $(seq "$runs"); do
  "$build/bin/bench_window_map" "$title" "$build/bin/tamsel" >> "$work/starts"
done
median=$(sort -g "$work/starts" | sed -n "$(( (runs + 1) / 2 ))p")
echo "start-up to the window mapped (site unreachable): median ${median} s of $runs starts" \
  "(first, cold start: ${first} s)"
"$build/bin/bench_window_cpu"
