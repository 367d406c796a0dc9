// Global memory blocks: fixed blocks (the handle is the address) and moveable
// blocks (the handle must be locked to reach the bytes).
#pragma once
#include "platform/kernel/wintypes.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_NODISCARD 0x0020u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);  // NULL on success, the block on failure
SIZE_T GlobalSize(HGLOBAL block);

namespace tamsel {
// Number of blocks currently allocated (for leak checks in tests).
SIZE_T LiveGlobalBlocks();
}
