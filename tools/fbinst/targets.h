// Targets: drive letters resolved through the drive module, and the tool's
// own disk names "(hd0)" ... "(hd9)" with the state file that pins them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives/drives.h"

namespace fbinst {

struct Target {
  std::string label;  // as given: "G:" or "(hd1)"
  tamsel::drives::Drive drive;
};

// The disks the listing offers, in (hdN) order: removable and USB disks
// first, then the others, each group by drive letter; at most ten.
std::vector<tamsel::drives::Drive> ToolDisks();

// One listing line per disk, "(hdN): SIZEMB TYPE MODEL". Records each
// disk's identity in the state file.
std::vector<std::string> ListDisks();

// Resolves "G:" (any case) or "(hdN)". Throws Failure.
Target Resolve(const std::string& text);

// True when the text has the form of a target.
bool LooksLikeTarget(const std::string& text);

// Where the identities of the last listing are kept.
std::string StateFilePath();

}  // namespace fbinst
