// Walks the blocks of a GIF held in memory: recognises the signature, counts
// frames and cuts each frame into a standalone single-frame GIF. Pixels are
// never decoded; blocks are only classified, measured, skipped and copied.
//
// The data is read in place through WalkData/WalkSize and no byte at or
// beyond WalkSize is ever read. Every operation returns its failure value
// while WalkData is NULL.
#pragma once
#include "platform/kernel/wintypes.h"

class CGifWalker {
 public:
  // Kind of a block, from its first one or two bytes. Kept inside the class
  // so that the short names stay out of the global scope.
  enum GifBlockKind {
    Unrecognised = 0,
    ApplicationExtension = 1,  // 0x21 0xFF
    CommentExtension = 2,      // 0x21 0xFE
    GraphicControlExtension = 3,  // 0x21 0xF9
    PlainTextExtension = 4,    // 0x21 0x01
    Image = 5,                 // 0x2C
    Trailer = 6,               // 0x3B
  };

  const BYTE* WalkData = nullptr;  // first byte of the data; NULL outside a load
  DWORD WalkSize = 0;              // bytes of data
  DWORD WalkOffset = 0;            // offset of the block the walker stands on
  int GlobalTableBytes = 0;        // global colour table size; 0 when absent

  // TRUE when the data starts with GIF87a/GIF89a and holds a full logical
  // screen descriptor; then sets GlobalTableBytes and WalkOffset (first block
  // after the global table) and reports the screen's width and height.
  BOOL BeginGif(int* width, int* height);

  // Kind of the block at WalkOffset.
  GifBlockKind ClassifyBlock();

  // Length of the data sub-block chain starting at offset, terminator
  // included; 0 when the chain runs off the end of the data.
  int SubBlockChainLength(DWORD offset);

  // Total length of the block at WalkOffset; 0 or less when it cannot be
  // measured.
  int BlockLength();

  // Moves WalkOffset past the current block; FALSE when it cannot be measured
  // or would end beyond the data.
  BOOL SkipBlock();

  // Moves WalkOffset past the next frame (optional graphic control extension,
  // further blocks, then one image or plain-text extension).
  BOOL SkipFrame();

  // Number of frames from WalkOffset on.
  int CountFrames();

  // Cuts the next frame into a single-frame GIF: the source's first
  // 13 + GlobalTableBytes bytes, the frame's span, a trailer. Returns a
  // GMEM_FIXED block owned by the caller, or NULL when no further frame can be
  // cut. delay is 0xFFFFFFFF without a graphic control extension; size and
  // position are written only when the frame's graphic is an image.
  HGLOBAL ExtractFrame(DWORD* length, DWORD* delay, SIZE* size, POINT* position, int* disposal);

 private:
  // Offsets are computed in 64 bits so that no sum can wrap.
  bool ByteAt(ULONGLONG offset, BYTE* value) const;
  WORD Word(ULONGLONG offset) const;  // caller has checked offset + 1 < WalkSize
  int ChainLength(ULONGLONG offset) const;
};
