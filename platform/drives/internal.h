// Pieces shared by the drive module's sources.
#pragma once
#include <string>
#include <vector>

#include "platform/drives/drives.h"

namespace tamsel::drives::internal {

// The drive table named by TAMSEL_DRIVES, or "" when disks are enumerated.
std::string TablePath();
// The most a drive table may hold; a larger one is refused whole.
constexpr size_t kMaxTableBytes = 64 * 1024;
// Reads a whole regular file of at most max_bytes, without waiting on a FIFO
// or a device; false when it cannot be read, is no regular file or is
// larger.
bool ReadWholeFile(const std::string& path, std::string& text, size_t max_bytes = kMaxTableBytes);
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
