#!/bin/sh
# Runs the picture benchmarks from the build directory given as $1:
#  - the GIF walker (Google Benchmark);
#  - the picture player inside the program under Xvfb, in a temporary working
#    folder with a data file, an empty drive table and a refused loopback
#    site (no network wait at start-up): load time of the
#    working animation, CPU time of its playback thread and frame timing
#    error. BENCH_SECONDS sets the playing time (30 s by default).
set -e
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)

walker="$build/bin/bench_gif_walker"
if [ -x "$walker" ]; then
  echo "-- GIF walker"
  "$walker" --benchmark_min_time=0.2
else
  echo "bench_gif_walker not built; skipped"
fi

player="$build/bin/bench_picture"
[ -x "$player" ] || { echo "bench_picture not built in $build"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c 4096 /dev/zero > "$work/data.fba"
: > "$work/drives.table"
echo "-- picture player"
cd "$work"
TAMSEL_DRIVES="$work/drives.table" TAMSEL_SITE=http://127.0.0.1:1 xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$player"
