/*
 * Checks whether bytes read through a caller-supplied reader form an ISO 9660 image that holds the
 * boot menu, returning an empty string or the reason it does not. It validates the primary volume
 * descriptor at block 16, then walks directory records from the root extent one component of
 * kMenuPath at a time. Each match replaces the current extent. Every extent is bounds-checked
 * against the volume before it is read, and every record against its directory buffer.
 */
#include "tools/fbinst/iso9660.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/text/translation.h"

namespace fbinst {
namespace {

// ISO 9660 logical block size, and the only one accepted.
constexpr uint64_t kBlock = 2048;
constexpr uint64_t kDescriptorLba = 16;
// Caps each directory read at 1 MiB, so a damaged length cannot force a huge allocation.
constexpr uint32_t kMaxDirectoryBytes = 1 << 20;

// Little-endian half of an ISO 9660 both-endian 32-bit field.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

struct Extent {
  uint32_t lba = 0;
  uint32_t length = 0;
  bool directory = false;
};

// Compares an ISO 9660 name ("GRUB.CFG;1") with a path component.
bool SameName(const uint8_t* name, size_t size, const std::string& want) {
  std::string n(reinterpret_cast<const char*>(name), size);
  // Drops the version suffix and a trailing dot, so "README.;1" compares as "README"; letters are
  // then compared ignoring ASCII case.
  if (auto semi = n.find(';'); semi != std::string::npos) n.resize(semi);
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (n.size() != want.size()) return false;
  for (size_t i = 0; i < n.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(n[i])) != std::tolower(static_cast<unsigned char>(want[i]))) return false;
  return true;
}

}  // namespace

std::string CheckArchive(const ArchiveReader& read, uint64_t length) {
  // 17 blocks (34816 bytes) are needed to reach the end of the descriptor.
  if (length < (kDescriptorLba + 1) * kBlock) return _("is not an ISO 9660 image (too short)");
  uint8_t pvd[kBlock];
  read(kDescriptorLba * kBlock, pvd, sizeof pvd);
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1)
    return _("is not an ISO 9660 image (no primary volume descriptor)");
  if ((pvd[128] | (pvd[129] << 8)) != kBlock) return _("is an ISO 9660 image with an unsupported block size");
  uint64_t volume_bytes = static_cast<uint64_t>(Le32(pvd + 80)) * kBlock;
  if (volume_bytes > length) return _("is a cut ISO 9660 image (shorter than its volume)");

  // The root directory record sits at byte 156, with its extent LBA at +2 and data length at +10.
  Extent current{Le32(pvd + 156 + 2), Le32(pvd + 156 + 10), true};
  std::string path = kMenuPath;
  // Starting at 1 skips the leading slash, giving the components "boot", "grub" and "grub.cfg".
  for (size_t start = 1; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    bool last = end == path.size();
    start = end + 1;
    // Checked before each read, so every component but the last must lead into a directory that
    // lies inside the volume.
    if (!current.directory || current.length > kMaxDirectoryBytes ||
        static_cast<uint64_t>(current.lba) * kBlock + current.length > volume_bytes)
      return _("is a damaged ISO 9660 image");
    std::vector<uint8_t> dir(current.length);
    if (!dir.empty()) read(static_cast<uint64_t>(current.lba) * kBlock, dir.data(), dir.size());
    bool found = false;
    for (size_t at = 0; at < dir.size();) {
      uint8_t record = dir[at];
      if (record == 0) {  // records do not cross block boundaries
        // Skips the zero padding at the end of a block: for example, at 2100 it jumps to 4096.
        at = (at / kBlock + 1) * kBlock;
        continue;
      }
      // 34 is the fixed 33-byte record part plus one name byte.
      if (record < 34 || at + record > dir.size()) return _("is a damaged ISO 9660 image");
      const uint8_t* r = dir.data() + at;
      uint8_t name_size = r[32];
      if (33u + name_size > record) return _("is a damaged ISO 9660 image");
      if (SameName(r + 33, name_size, component)) {
        // Bit 1 of the file flags marks a directory.
        current = {Le32(r + 2), Le32(r + 10), (r[25] & 2) != 0};
        found = true;
        break;
      }
      at += record;
    }
    // The last component must name a file and every earlier one a directory.
    if (!found || current.directory == last)
      return tamsel::Sprintf(_("is an ISO 9660 image without the boot menu %s"), kMenuPath);
  }
  return {};
}

}  // namespace fbinst
