// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320), computed by zlib.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fbinst {

// Continues a running CRC; start with crc = 0.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

}  // namespace fbinst
