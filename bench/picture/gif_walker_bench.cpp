// Counting and cutting frames: the program's working animation, and a long
// synthetic animation whose frames carry several sub-blocks each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture/GifWalker.h"
#include "platform/kernel/global_memory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the working animation from the source tree and throws when the file is missing, so that
// benchmark cannot run.
Bytes WorkingAnimation() {
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/res/pictures/working.gif", std::ios::binary);
  if (!in) throw std::runtime_error("res/pictures/working.gif not found");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// frames x (graphic control extension + 64 x 64 image with 8 full sub-blocks).
Bytes LongAnimation(int frames) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a', 64, 0, 64, 0, 0x83, 0, 0};
  // The 48 bytes after the 13-byte header stand for the global table that GlobalTableBytes later
  // skips.
  out.resize(13 + 48, 0x40);
  // Each frame adds 8 + 11 + 8 × 256 + 1 = 2068 bytes, so 100 frames give 61 + 206,800 + 1 =
  // 206,862 bytes in all.
  for (int f = 0; f < frames; ++f) {
    Bytes gce = {0x21, 0xF9, 0x04, 0x04, 10, 0, 0, 0};
    out.insert(out.end(), gce.begin(), gce.end());
    Bytes descriptor = {0x2C, 0, 0, 0, 0, 64, 0, 64, 0, 0, 4};
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    for (int s = 0; s < 8; ++s) {
      out.push_back(255);
      out.insert(out.end(), 255, static_cast<std::uint8_t>(s));
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

void CountAndCut(benchmark::State& state, const Bytes& data) {
  CGifWalker walker;
  walker.WalkData = data.data();
  walker.WalkSize = static_cast<DWORD>(data.size());
  for (auto _ : state) {
    int width = 0, height = 0;
    walker.BeginGif(&width, &height);
    int frames = walker.CountFrames();
    // Cutting restarts just past the header and the global table, whatever offset CountFrames left
    // behind.
    walker.WalkOffset = 13 + static_cast<DWORD>(walker.GlobalTableBytes);
    DWORD length, delay;
    SIZE size;
    POINT position;
    int disposal;
    int cut = 0;
    // ExtractFrame hands back one block per frame until it returns null. Each block is freed at
    // once, so memory stays flat across iterations.
    while (HGLOBAL block = walker.ExtractFrame(&length, &delay, &size, &position, &disposal)) {
      GlobalFree(block);
      ++cut;
    }
    if (cut != frames) state.SkipWithError("cut and counted frames differ");
    benchmark::DoNotOptimize(cut);
  }
  // Throughput counts the whole input once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_WorkingAnimation(benchmark::State& state) { CountAndCut(state, WorkingAnimation()); }
void BM_LongAnimation(benchmark::State& state) { CountAndCut(state, LongAnimation(static_cast<int>(state.range(0)))); }

}  // namespace

BENCHMARK(BM_WorkingAnimation);
BENCHMARK(BM_LongAnimation)->Arg(100)->Arg(1000);
BENCHMARK_MAIN();
