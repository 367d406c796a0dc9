// Checks that a disk may be written: not the system disk, nothing mounted,
// USB or removable (or an image file / drive-table disk).
#pragma once
#include <string>

namespace fbinst {

struct SafetyInput {
  std::string label;      // "G:" or "(hd1)" for messages
  std::string path;       // block device or image file
  bool from_table = false;
  bool usb_or_removable = false;
};

// Throws Failure with a clear reason when the disk must not be written.
void CheckWritable(const SafetyInput& input);

}  // namespace fbinst
