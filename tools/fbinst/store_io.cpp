/*
 * Provides page-aligned zeroed buffers, writes the encoded header sector, and computes CRC-32 over
 * disk regions that are read in chunks.
 */
#include "tools/fbinst/store_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/fbinst/crc32.h"

namespace fbinst {

AlignedBuffer::AlignedBuffer(size_t size) : size(size) {
  void* p = nullptr;
  // A zero size still allocates one byte, so get() is never null.
  if (posix_memalign(&p, 4096, size ? size : 1) != 0) throw Failure(_("out of memory"));
  data.reset(static_cast<uint8_t*>(p));
  std::memset(data.get(), 0, size);
}

void AlignedBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

void WriteHeader(Disk& disk, const Header& header) {
  AlignedBuffer block(512);
  EncodeHeader(header, block.get());
  disk.Write(kHeaderLba * kSector, block.get(), 512);
}

void Flush(Disk& disk, Progress& progress) {
  Phase phase(progress, _("flushing"));
  disk.Sync();
}

uint32_t ChecksumRegion(const Disk& disk, uint64_t offset, uint64_t length, Phase* phase) {
  AlignedBuffer buf(kChunk);
  uint32_t crc = 0;
  for (uint64_t done = 0; done < length;) {
    // Reads at most kChunk at a time and chains the CRC: 10 MiB is read as 4, 4 and 2 MiB.
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length - done));
    disk.Read(offset + done, buf.get(), n);
    crc = Crc32(crc, buf.get(), n);
    done += n;
    if (phase) phase->Advance(done);
  }
  return crc;
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// Truncates, so 1.5 MiB shows as 1 MiB.
std::string Mib(uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

}  // namespace fbinst
