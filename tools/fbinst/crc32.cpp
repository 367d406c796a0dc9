/*
 * zlib's crc32 takes its length as a uInt, so longer buffers are fed in chunks of at most UINT_MAX
 * bytes, carrying the running value.
 */
#include "tools/fbinst/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace fbinst {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    uInt n = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    crc = static_cast<uint32_t>(crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
}

}  // namespace fbinst
