// Pieces shared by the drive module's sources.
#pragma once
#include <string>
#include <vector>

#include "platform/drives/drives.h"

namespace tamsel::drives::internal {

// The drive table named by TAMSEL_DRIVES, or "" when disks are enumerated.
std::string TablePath();
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& text);
// Size of a block device or regular file in bytes; 0 when unknown.
unsigned long long SizeOfPath(const std::string& path, bool* is_block_device);
// The failure set for a letter, in-process setting first, then TAMSEL_DRIVES_FAIL.
QueryFailure QueryFailureFor(char letter);
// Parses a TAMSEL_DRIVES_FAIL value ("G:ex,H:both").
QueryFailure ParseFailureList(const std::string& list, char letter);

// Marks the drives that hold the running system (system_disk) and makes
// them fixed drives.
void MarkSystemDisks(std::vector<Drive>& drives);

}  // namespace tamsel::drives::internal
