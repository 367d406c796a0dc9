// Signatures found on a disk as a whole, as blkid and the desktop's disk
// service see them: partition tables and file systems of an earlier use,
// such as an installer image written over the whole stick. A format erases
// them, so that no stale volume shows up beside the new layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fbinst/disk.h"

namespace fbinst {

struct Signature {
  std::string type;  // "iso9660", "gpt", ...
  uint64_t offset = 0;
  size_t length = 0;  // of its magic bytes
};

// The signatures libblkid finds on the whole disk now. Throws a Failure when
// it cannot look.
std::vector<Signature> FindSignatures(const Disk& disk);

// Zeroes the magic bytes of every signature found, and looks again until
// none is left (a backup partition table shows once its primary is gone).
void EraseSignatures(Disk& disk);

}  // namespace fbinst
