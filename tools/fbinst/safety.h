// Checks that a disk may be written: not the system disk, USB or removable
// (or an image file / drive-table disk), and which of its file systems are
// mounted.
#pragma once
#include <string>
#include <vector>

#include "tools/fbinst/mounts.h"

namespace fbinst {

struct SafetyInput {
  std::string label;      // "G:" or "(hd1)" for messages
  std::string path;       // block device or image file
  bool from_table = false;
  bool usb_or_removable = false;
};

// Throws Failure with a clear reason when the disk must not be written: it
// holds the running system (a file system at a system mount point, or
// swap), or something stacked on it (device-mapper, RAID) is mounted.
// Returns the file systems of the disk itself and of its partitions that
// are mounted elsewhere (a desktop's automount), to be unmounted before
// writing.
std::vector<MountedFs> CheckWritable(const SafetyInput& input);

}  // namespace fbinst
