/*
 * Tracks global memory blocks in one mutex-guarded map from handle to block. A fixed block's
 * handle is its data pointer. A moveable block gets a separate one-byte allocation as its handle,
 * so GlobalLock is needed to reach the data. Lock counts are kept only for moveable blocks.
 */
#include "platform/kernel/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/handles.h"

namespace {

struct Block {
  void* data;
  SIZE_T size;
  bool fixed;
  int locks;
};

std::mutex blocks_mutex;
std::unordered_map<void*, Block>& Blocks() {
  // Allocated and never destroyed, so it stays usable after other static objects are torn down.
  static auto* blocks = new std::unordered_map<void*, Block>();
  return *blocks;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // A zero-byte request still gets a distinct allocation, while the recorded size stays 0.
  void* data = std::malloc(bytes == 0 ? 1 : bytes);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & GMEM_ZEROINIT) std::memset(data, 0, bytes);
  bool fixed = (flags & GMEM_MOVEABLE) == 0;
  void* handle = data;
  if (!fixed) {
    handle = std::malloc(1);  // a distinct token for the moveable handle
    if (handle == nullptr) {
      std::free(data);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> lock(blocks_mutex);
  Blocks()[handle] = Block{data, bytes, fixed, 0};
  return handle;
}

LPVOID GlobalLock(HGLOBAL block) {
  std::lock_guard<std::mutex> lock(blocks_mutex);
  auto it = Blocks().find(block);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!it->second.fixed) ++it->second.locks;
  return it->second.data;
}

BOOL GlobalUnlock(HGLOBAL block) {
  std::lock_guard<std::mutex> lock(blocks_mutex);
  auto it = Blocks().find(block);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.locks > 0) --it->second.locks;
  // TRUE while a moveable block is still locked; a fixed block always gives FALSE.
  return it->second.locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(blocks_mutex);
  auto it = Blocks().find(block);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  std::free(it->second.data);
  if (!it->second.fixed) std::free(block);
  Blocks().erase(it);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL block) {
  std::lock_guard<std::mutex> lock(blocks_mutex);
  auto it = Blocks().find(block);
  return it == Blocks().end() ? 0 : it->second.size;
}

namespace tamsel {
SIZE_T LiveGlobalBlocks() {
  std::lock_guard<std::mutex> lock(blocks_mutex);
  return Blocks().size();
}
}  // namespace tamsel
