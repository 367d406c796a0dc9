#!/bin/sh
# Fuzzes the GIF block walker with libFuzzer for a bounded time.
#
#   scripts/fuzz.sh            60 seconds
#   FUZZ_SECONDS=600 scripts/fuzz.sh
#
# Builds into build-fuzz/ (FUZZ_BUILD to change) with clang++ and
# -fsanitize=fuzzer,address,undefined. Seeds: res/pictures/* and the test
# fixtures. New inputs collect in build-fuzz/corpus, crashes in
# build-fuzz/artifacts. Exits non-zero when an input crashes or times out.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++}

case $seconds in
  ''|*[!0-9]*) echo "fuzz.sh: FUZZ_SECONDS must be a whole number of seconds, not '$seconds'" >&2; exit 2 ;;
esac
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz.sh: $cxx not found (install clang and libclang-rt-14-dev)" >&2
  exit 2
fi

mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
cd "$root"
flags="-std=c++20 -g -O1 -I$root -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
walker="picture/GifWalker.cpp platform/kernel/global_memory.cpp platform/kernel/handles.cpp"

echo "fuzz.sh: building $out/walker_fuzz"
# shellcheck disable=SC2086
"$cxx" $flags -fsanitize=fuzzer,address,undefined fuzz/walker_fuzz.cpp $walker -o "$out/walker_fuzz" -lpthread
# The corpus runner writes the test fixtures out as seed files.
# shellcheck disable=SC2086
"$cxx" $flags -fsanitize=address,undefined tests/gif/corpus_main.cpp fuzz/walker_fuzz.cpp $walker \
  -o "$out/seed_writer" -lpthread
"$out/seed_writer" --dump "$out/seeds"
cp res/pictures/* "$out/seeds/"

echo "fuzz.sh: fuzzing for $seconds s"
status=0
"$out/walker_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: the fuzzer stopped with status $status; inputs in $out/artifacts/" >&2
  exit "$status"
fi
echo "fuzz.sh: no crash in $seconds s"
