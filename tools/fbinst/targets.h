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
  std::string identity;  // IdentityOfPath() when listed or resolved
};

// The most disks one listing offers: (hd0) ... (hd9).
inline constexpr size_t kMaxListed = 10;

// The disks the listing offers, in (hdN) order: removable and USB disks
// first, then the others, each group by drive letter; at most ten, and
// left_out tells how many more qualified. Never a disk that holds the
// running system, nor a loop device whose file is gone.
std::vector<tamsel::drives::Drive> ToolDisks(size_t* left_out = nullptr);

// One listing line per disk, "(hdN): SIZEMB TYPE MODEL", in code page 936.
// Records each disk's identity in the state file. Says on stderr how many
// disks were left out.
std::vector<std::string> ListDisks();

// Resolves "G:" (any case) or "(hdN)". An (hdN) is the disk recorded for it
// by the last listing, wherever it now sorts. Throws Failure.
Target Resolve(const std::string& text);

// True when the text has the form of a target.
bool LooksLikeTarget(const std::string& text);

// Where the identities of the last listing are kept. Throws Failure when no
// private folder can be had.
std::string StateFilePath();

// Makes sure path is a folder only this user can write to, creating it
// (mode 0700) when missing. Throws Failure when it is a symbolic link, not a
// folder, owned by someone else or writable by others.
void EnsurePrivateFolder(const std::string& path);

// UTF-8 text as code page 936; characters it cannot hold become '?'.
std::string ToCp936(const std::string& utf8);

}  // namespace fbinst
