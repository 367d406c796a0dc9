#!/bin/sh
# Runs the GIF walker benchmark from the build directory given as $1.
set -e
bin="$1/bin/bench_gif_walker"
if [ ! -x "$bin" ]; then
  echo "bench_gif_walker not built; skipped"
  exit 0
fi
"$bin" --benchmark_min_time=0.2
