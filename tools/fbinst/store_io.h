// Reading and writing the reserved area: buffers, the header block and
// checksums of stored bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/fbinst/disk.h"
#include "tools/fbinst/layout.h"
#include "tools/fbinst/progress.h"

namespace fbinst {

constexpr size_t kChunk = 4 * 1024 * 1024;  // the largest single write

// Zeroed memory aligned for direct I/O.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t size);
  uint8_t* get() { return data.get(); }
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data;
  size_t size;
};

void WriteHeader(Disk& disk, const Header& header);
// Flushes the disk as the step "flushing".
void Flush(Disk& disk, Progress& progress);
// CRC-32 of length bytes at offset; advances phase when given.
uint32_t ChecksumRegion(const Disk& disk, uint64_t offset, uint64_t length, Phase* phase);

std::string Hex(uint32_t v);
std::string Mib(uint64_t bytes);

}  // namespace fbinst
