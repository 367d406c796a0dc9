// The data archive: an ISO 9660 image whose /boot/grub/grub.cfg is the
// boot menu.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace fbinst {

// Reads size bytes at offset of the archive; throws on a short read.
using ArchiveReader = std::function<void(uint64_t offset, void* buffer, size_t size)>;

constexpr const char* kMenuPath = "/boot/grub/grub.cfg";

// Checks that the length bytes read through read hold an ISO 9660 image
// with the boot menu. Returns an empty string when they do, else why not.
std::string CheckArchive(const ArchiveReader& read, uint64_t length);

}  // namespace fbinst
