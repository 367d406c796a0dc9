// Fuzz entry for the GIF walker: counts and cuts frames out of arbitrary data
// held in an exactly-sized heap buffer and aborts when the cut frames disagree
// with the count or with the source bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "picture/GifWalker.h"
#include "platform/kernel/global_memory.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "walker_fuzz: %s\n", what);
  std::abort();
}

// The single operations at a few offsets, the end of the data included.
void ProbeOffsets(CGifWalker& walker, size_t size) {
  // Offsets 0, the middle, the last byte, one past the end, and where BeginGif puts the first
  // block; before a successful BeginGif, GlobalTableBytes is still 0, so that last offset is 13.
  const DWORD offsets[] = {0, static_cast<DWORD>(size / 2), static_cast<DWORD>(size ? size - 1 : 0),
                           static_cast<DWORD>(size), 13u + static_cast<DWORD>(walker.GlobalTableBytes)};
  for (DWORD offset : offsets) {
    walker.WalkOffset = offset;
    int kind = walker.ClassifyBlock();
    // ClassifyBlock may only return the seven enumerators, 0 to 6.
    if (kind < 0 || kind > 6) Fail("block kind out of range");
    int length = walker.BlockLength();
    (void)walker.SubBlockChainLength(offset);
    BOOL skipped = walker.SkipBlock();
    // A successful skip moves by exactly BlockLength and stays inside the data; a failed one must
    // not move.
    if (skipped && (length <= 0 || walker.WalkOffset != offset + static_cast<DWORD>(length) ||
                    walker.WalkOffset > walker.WalkSize))
      Fail("SkipBlock moved wrongly");
    if (!skipped && walker.WalkOffset != offset) Fail("failed SkipBlock moved");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // WalkSize is a DWORD, so longer inputs cannot be represented.
  if (size > 0xFFFFFFFFu) return 0;
  // Exactly as many bytes as the input, so a read past the end is caught.
  std::unique_ptr<BYTE[]> copy(new BYTE[size]);
  if (size != 0) std::memcpy(copy.get(), data, size);

  CGifWalker walker;
  walker.WalkData = copy.get();
  walker.WalkSize = static_cast<DWORD>(size);
  int width = -1, height = -1;
  if (!walker.BeginGif(&width, &height)) {
    ProbeOffsets(walker, size);
    return 0;
  }
  if (width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF) Fail("screen size out of range");
  const int g = walker.GlobalTableBytes;
  if (walker.WalkOffset != 13u + static_cast<DWORD>(g)) Fail("BeginGif left the walker elsewhere");

  const int counted = walker.CountFrames();
  // CountFrames moved WalkOffset; extraction restarts at the first block so both walks cover the
  // same frames.
  walker.WalkOffset = 13u + static_cast<DWORD>(g);
  int extracted = 0;
  for (;;) {
    const DWORD before = walker.WalkOffset;
    DWORD length = 0, delay = 0;
    SIZE frame_size{-1, -1};
    POINT position{-1, -1};
    int disposal = -1;
    HGLOBAL block = walker.ExtractFrame(&length, &delay, &frame_size, &position, &disposal);
    if (block == nullptr) break;
    ++extracted;
    const DWORD after = walker.WalkOffset;
    const BYTE* out = static_cast<const BYTE*>(block);
    // A frame is 13 + g header bytes, the span and one trailer byte; g = 6 and length 40 leave a
    // span of 20.
    if (length < 14u + static_cast<DWORD>(g)) Fail("frame shorter than header and trailer");
    const DWORD span = length - 14u - static_cast<DWORD>(g);
    if (GlobalSize(block) != length) Fail("block not allocated at its exact length");
    if (after > size || span > after - before) Fail("span outside what the walker passed");
    // Leading application and comment extensions are walked past but not copied, so the span is
    // the tail of what the walker passed.
    const DWORD start = after - span;
    if (std::memcmp(out, copy.get(), 13u + static_cast<size_t>(g)) != 0) Fail("header not copied");
    if (std::memcmp(out + 13 + g, copy.get() + start, span) != 0) Fail("span not copied");
    if (out[length - 1] != 0x3B) Fail("no trailer");
    if (disposal < 0 || disposal > 7) Fail("disposal out of range");
    // A span opening with 0x21 0xF9 began with a graphic control extension: delay is bytes 4-5
    // little-endian, disposal bits 2-4 of byte 3.
    const bool has_gce = span >= 8 && copy[start] == 0x21 && copy[start + 1] == 0xF9;
    if (has_gce) {
      if (delay != static_cast<DWORD>(copy[start + 4] | (copy[start + 5] << 8))) Fail("wrong delay");
      if (disposal != ((copy[start + 3] >> 2) & 7)) Fail("wrong disposal");
    } else if (delay != 0xFFFFFFFFu || disposal != 0) {
      Fail("frame without graphic control extension reports one");
    }
    GlobalFree(block);
  }
  if (extracted != counted) Fail("extraction count differs from frame count");
  // Probed again, this time with the GlobalTableBytes that BeginGif set.
  ProbeOffsets(walker, size);
  return 0;
}
