#!/bin/sh
# Picture player: load time of the working animation, CPU time of its
# playback thread and frame timing error. BENCH_SECONDS sets the playing time.
set -e
build=$1
work=$(mktemp -d /tmp/tamsel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c 4096 /dev/zero > "$work/data.fba"
: > "$work/drives.table"
cd "$work"
export TAMSEL_DRIVES="$work/drives.table"
if [ -n "${DISPLAY:-}" ]; then
  "$build/bin/bench_picture"
else
  xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/bin/bench_picture"
fi
