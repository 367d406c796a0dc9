#!/bin/sh
# Fuzzes the GIF block walker and the BMP decoder of the picture loader with
# libFuzzer, each for a bounded time.
#
#   scripts/fuzz.sh                       60 seconds for each target
#   FUZZ_SECONDS=600 scripts/fuzz.sh
#   FUZZ_TARGETS=bmp scripts/fuzz.sh      one target only (walker, bmp)
#
# Builds into build-fuzz/ (FUZZ_BUILD to change) with clang++ and
# -fsanitize=fuzzer,address,undefined. Seeds: res/pictures/* and the test
# fixtures. For each target T, new inputs collect in build-fuzz/T/corpus,
# crashes in build-fuzz/T/artifacts. Exits non-zero when an input crashes or
# times out.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-walker bmp}
cxx=${FUZZ_CXX:-clang++}

case $seconds in
  ''|*[!0-9]*) echo "fuzz.sh: FUZZ_SECONDS must be a whole number of seconds, not '$seconds'" >&2; exit 2 ;;
esac
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz.sh: $cxx not found (install clang and libclang-rt-14-dev)" >&2
  exit 2
fi

cd "$root"
flags="-std=c++20 -g -O1 -I$root -fno-omit-frame-pointer -fno-sanitize-recover=undefined"

# build_target NAME: builds $out/NAME/fuzz and fills $out/NAME/seeds.
build_target() {
  dir="$out/$1"
  mkdir -p "$dir/corpus" "$dir/seeds" "$dir/artifacts"
  echo "fuzz.sh: building $dir/fuzz"
  case $1 in
    walker)
      sources="picture/GifWalker.cpp platform/kernel/global_memory.cpp platform/kernel/handles.cpp"
      entry=fuzz/walker_fuzz.cpp
      runner=tests/gif/corpus_main.cpp
      ;;
    bmp)
      sources="platform/picture/decode_bmp.cpp"
      entry=fuzz/bmp_fuzz.cpp
      runner=tests/picture_loader/bmp_corpus_main.cpp
      ;;
    *)
      echo "fuzz.sh: unknown target '$1' (walker, bmp)" >&2
      exit 2
      ;;
  esac
  # shellcheck disable=SC2086
  "$cxx" $flags -fsanitize=fuzzer,address,undefined "$entry" $sources -o "$dir/fuzz" -lpthread
  # The corpus runner writes the test fixtures out as seed files.
  # shellcheck disable=SC2086
  "$cxx" $flags -fsanitize=address,undefined "$runner" fuzz/seed_corpus.cpp "$entry" $sources -o "$dir/seed_writer" \
    -lpthread
  "$dir/seed_writer" --dump "$dir/seeds"
  cp res/pictures/* "$dir/seeds/"
}

for target in $targets; do
  build_target "$target"
done

for target in $targets; do
  dir="$out/$target"
  echo "fuzz.sh: fuzzing $target for $seconds s"
  status=0
  "$dir/fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$dir/seeds" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "fuzz.sh: the $target fuzzer stopped with status $status; inputs in $dir/artifacts/" >&2
    exit "$status"
  fi
  echo "fuzz.sh: no crash in $target in $seconds s"
done
