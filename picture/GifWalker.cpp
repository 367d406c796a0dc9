/*
 * Walks a GIF in place with WalkOffset as the shared cursor. BeginGif sets GlobalTableBytes and
 * places the cursor on the first block. ClassifyBlock and BlockLength read the block under the
 * cursor and SkipBlock moves past it; SkipFrame and ExtractFrame group those steps into frames,
 * and ExtractFrame also copies the header, global table, the frame's span and a trailer into a new
 * global block.
 */
#include "picture/GifWalker.h"

#include <climits>
#include <cstring>

#include "platform/kernel/global_memory.h"

namespace {

constexpr BYTE kExtensionIntroducer = 0x21;
constexpr BYTE kImageSeparator = 0x2C;
constexpr BYTE kTrailer = 0x3B;
constexpr BYTE kApplicationLabel = 0xFF;
constexpr BYTE kCommentLabel = 0xFE;
constexpr BYTE kGraphicControlLabel = 0xF9;
constexpr BYTE kPlainTextLabel = 0x01;

constexpr DWORD kHeaderBytes = 13;  // signature, version, logical screen descriptor
// Fixed bytes before each chain, as the GIF format lays them out: application 0x21 0xFF, a size
// byte and 11 bytes; comment its two introducer bytes; graphic control eight in all; plain text
// 0x21 0x01, a size byte and 12 bytes.
constexpr int kApplicationHeader = 14;
constexpr int kCommentHeader = 2;
constexpr int kGraphicControlBytes = 8;
constexpr int kPlainTextHeader = 15;
constexpr int kImageHeader = 11;  // image descriptor + LZW minimum code size

// Bytes of a colour table whose packed field says 2^(n+1) entries.
int ColourTableBytes(BYTE packed) { return (packed & 0x80) ? 3 * (1 << ((packed & 7) + 1)) : 0; }

}  // namespace

bool CGifWalker::ByteAt(ULONGLONG offset, BYTE* value) const {
  if (WalkData == nullptr || offset >= WalkSize) return false;
  *value = WalkData[offset];
  return true;
}

WORD CGifWalker::Word(ULONGLONG offset) const {
  return static_cast<WORD>(WalkData[offset] | (WalkData[offset + 1] << 8));
}

BOOL CGifWalker::BeginGif(int* width, int* height) {
  // 13 bytes cover the signature and every field read below, up to the packed byte at offset 10.
  if (WalkData == nullptr || WalkSize < kHeaderBytes) return FALSE;
  if (std::memcmp(WalkData, "GIF87a", 6) != 0 && std::memcmp(WalkData, "GIF89a", 6) != 0) return FALSE;
  // Bit 7 of the packed byte marks a table and bits 0-2 give n; packed 0xF7 gives 3 * 256 = 768
  // bytes.
  GlobalTableBytes = ColourTableBytes(WalkData[10]);
  if (width != nullptr) *width = Word(6);
  if (height != nullptr) *height = Word(8);
  // With a table longer than the data this lies past WalkSize, and the next ClassifyBlock reports
  // Unrecognised.
  WalkOffset = kHeaderBytes + static_cast<DWORD>(GlobalTableBytes);
  return TRUE;
}

CGifWalker::GifBlockKind CGifWalker::ClassifyBlock() {
  BYTE first = 0;
  if (!ByteAt(WalkOffset, &first)) return Unrecognised;
  if (first == kImageSeparator) return Image;
  if (first == kTrailer) return Trailer;
  BYTE label = 0;
  if (first != kExtensionIntroducer || !ByteAt(ULONGLONG{WalkOffset} + 1, &label)) return Unrecognised;
  switch (label) {
    case kApplicationLabel:
      return ApplicationExtension;
    case kCommentLabel:
      return CommentExtension;
    case kGraphicControlLabel:
      return GraphicControlExtension;
    case kPlainTextLabel:
      return PlainTextExtension;
    default:
      return Unrecognised;
  }
}

int CGifWalker::ChainLength(ULONGLONG offset) const {
  ULONGLONG sum = 0;
  for (;;) {
    BYTE size = 0;
    // Each sub-block is a size byte and that many bytes, and a zero size byte ends the chain: 03 x
    // x x 00 gives 4 + 1 = 5, while running out of data first or a sum past INT_MAX gives 0.
    if (!ByteAt(offset, &size)) return 0;
    if (size == 0) break;
    sum += ULONGLONG{size} + 1;
    offset += ULONGLONG{size} + 1;
  }
  return sum + 1 > INT_MAX ? 0 : static_cast<int>(sum + 1);
}

int CGifWalker::SubBlockChainLength(DWORD offset) { return ChainLength(offset); }

int CGifWalker::BlockLength() {
  const ULONGLONG o = WalkOffset;
  // Fixed part plus the chain that follows it; 0 when the chain has no length.
  auto with_chain = [this](ULONGLONG chain_at, LONGLONG fixed) -> int {
    int chain = ChainLength(chain_at);
    if (chain <= 0 || fixed + chain > INT_MAX) return 0;
    return static_cast<int>(fixed + chain);
  };
  switch (ClassifyBlock()) {
    case ApplicationExtension:
      return with_chain(o + kApplicationHeader, kApplicationHeader);
    case CommentExtension:
      return with_chain(o + kCommentHeader, kCommentHeader);
    case GraphicControlExtension:
      // Taken as fixed without reading its size byte; SkipBlock and ExtractFrame check that the
      // eight bytes fit.
      return kGraphicControlBytes;
    case PlainTextExtension:
      return with_chain(o + kPlainTextHeader, kPlainTextHeader);
    case Image: {
      BYTE packed = 0;
      if (!ByteAt(o + 9, &packed)) return 0;
      // The local colour table sits between the 10-byte descriptor and the LZW byte: packed 0x81
      // adds 12, so the chain starts at o + 23.
      LONGLONG fixed = kImageHeader + ColourTableBytes(packed);
      return with_chain(o + fixed, fixed);
    }
    case Trailer:
      return 1;
    case Unrecognised:
    default:
      // -1 sets an unrecognised block apart from 0, a recognised one that cannot be measured;
      // callers test for <= 0.
      return -1;
  }
}

BOOL CGifWalker::SkipBlock() {
  int length = BlockLength();
  if (length <= 0 || ULONGLONG{WalkOffset} + length > WalkSize) return FALSE;
  WalkOffset += static_cast<DWORD>(length);
  return TRUE;
}

BOOL CGifWalker::SkipFrame() {
  GifBlockKind kind = ClassifyBlock();
  // Application and comment extensions before a frame belong to no frame and are passed over.
  while (kind == ApplicationExtension || kind == CommentExtension) {
    if (!SkipBlock()) return FALSE;
    kind = ClassifyBlock();
  }
  if (kind == Unrecognised || kind == Trailer) return FALSE;
  if (kind == GraphicControlExtension) {
    if (!SkipBlock()) return FALSE;
    // After a graphic control extension, any blocks up to the image or plain text belong to the
    // frame; a trailer or unrecognised block ends the walk.
    for (kind = ClassifyBlock(); kind != Image && kind != PlainTextExtension; kind = ClassifyBlock()) {
      if (kind == Unrecognised || kind == Trailer) return FALSE;
      if (!SkipBlock()) return FALSE;
    }
  }
  return SkipBlock();
}

int CGifWalker::CountFrames() {
  int frames = 0;
  while (SkipFrame()) ++frames;
  return frames;
}

HGLOBAL CGifWalker::ExtractFrame(DWORD* length, DWORD* delay, SIZE* size, POINT* position, int* disposal) {
  if (WalkData == nullptr) return nullptr;
  // Preset so frames without a graphic control extension report disposal 0.
  if (disposal != nullptr) *disposal = 0;

  GifBlockKind kind = ClassifyBlock();
  while (kind == ApplicationExtension || kind == CommentExtension) {
    if (!SkipBlock()) return nullptr;
    kind = ClassifyBlock();
  }
  if (kind == Unrecognised || kind == Trailer) return nullptr;

  const DWORD start = WalkOffset;
  int block = BlockLength();
  if (block <= 0) return nullptr;
  ULONGLONG span = static_cast<ULONGLONG>(block);

  if (kind == GraphicControlExtension) {
    // The fixed 8 bytes must lie inside the data before delay and disposal
    // are read from them.
    if (ULONGLONG{start} + kGraphicControlBytes > WalkSize) return nullptr;
    DWORD frame_delay = Word(ULONGLONG{start} + 4);
    // Disposal is bits 2-4 of the packed byte: 0x09 gives 2.
    int frame_disposal = (WalkData[start + 3] >> 2) & 7;
    if (delay != nullptr) *delay = frame_delay;
    if (disposal != nullptr) *disposal = frame_disposal;
    if (!SkipBlock()) return nullptr;
    for (kind = ClassifyBlock(); kind != Image && kind != PlainTextExtension; kind = ClassifyBlock()) {
      if (kind == Unrecognised || kind == Trailer) return nullptr;
      int skipped = BlockLength();
      if (!SkipBlock()) return nullptr;
      span += static_cast<ULONGLONG>(skipped);
    }
    // Measured now and skipped below; without a graphic control extension, block already held this
    // length.
    int graphic = BlockLength();
    if (graphic <= 0) return nullptr;
    span += static_cast<ULONGLONG>(graphic);
  } else if (delay != nullptr) {
    *delay = 0xFFFFFFFFu;
  }

  if (kind == Image) {
    // A measurable image has its whole descriptor inside the data.
    const ULONGLONG o = WalkOffset;
    if (position != nullptr) {
      position->x = Word(o + 1);
      position->y = Word(o + 3);
    }
    if (size != nullptr) {
      size->cx = Word(o + 5);
      size->cy = Word(o + 7);
    }
  }
  // When this fails, outputs already written and the moved WalkOffset stay as they are.
  if (!SkipBlock()) return nullptr;

  const ULONGLONG head = kHeaderBytes + static_cast<ULONGLONG>(GlobalTableBytes);
  const ULONGLONG total = head + span + 1;
  if (total > 0xFFFFFFFFull || head > WalkSize) return nullptr;
  HGLOBAL result = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(total));
  if (result == nullptr) return nullptr;
  BYTE* out = static_cast<BYTE*>(result);
  std::memcpy(out, WalkData, static_cast<size_t>(head));
  std::memcpy(out + head, WalkData + start, static_cast<size_t>(span));
  out[head + span] = kTrailer;
  if (length != nullptr) *length = static_cast<DWORD>(total);
  return result;
}
