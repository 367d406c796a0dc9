// GRUB for BIOS: boot.img's code in sector 0 loads the first sector of
// core.img, whose block list loads the rest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tools/fbinst/bytes.h"
#include "tools/fbinst/layout.h"
#include "tools/fbinst/loader.h"

namespace fbinst {
namespace {

// boot.img
constexpr size_t kKernelSector = 0x5C;  // 8 bytes: LBA of core.img's first sector
constexpr size_t kBootDrive = 0x64;     // 0xFF: the drive the BIOS passed in DL
constexpr size_t kDriveCheck = 0x66;    // EB 05: also boot from DL 0x00 (ZIP/FDD emulation)
// core.img's first sector: the block list, one entry growing down from its end.
constexpr size_t kListStart = 0x1F4;    // 8 bytes: first LBA
constexpr size_t kListCount = 0x1FC;    // 2 bytes: sectors
constexpr size_t kListSegment = 0x1FE;  // 2 bytes: load segment
constexpr uint16_t kCoreSegment = 0x820;
constexpr size_t kListEntry = 12;
constexpr size_t kMaxCoreBytes = 448 * 1024;  // loaded below 0x80000 by the BIOS loader

constexpr const char* kBiosModules[] = {"biosdisk", "part_msdos", "fat",    "iso9660", "loopback", "normal",
                                        "configfile", "linux",    "linux16", "chain",  "serial",   "terminal",
                                        "echo",     "test",       "sleep",  "halt",    "reboot",   "search",
                                        "regexp",   "gzio",       "ls",     "cat",     "true",     "minicmd"};


}  // namespace

std::vector<uint8_t> ReadBootImage(const LoaderTools& tools) {
  std::string path = tools.bios_dir + "/boot.img";
  std::vector<uint8_t> boot = ReadFileBytes(path, 512);
  if (boot.size() != 512 || boot[510] != 0x55 || boot[511] != 0xAA || boot[0] != 0xEB || boot[kBootDrive] != 0xFF ||
      boot[kDriveCheck] != 0xEB || boot[kDriveCheck + 1] != 0x05)
    throw Failure(Sprintf(_("%s is not the GRUB boot.img this tool knows (layout or drive check differs)"), path.c_str()));
  return boot;
}

CoreImageBuild::CoreImageBuild(const LoaderTools& tools, const ArchiveSpan& archive)
    : tools_(tools), config_("early-bios.cfg"), image_("core.img") {
  config_.Write(EarlyConfig(archive, Firmware::kBios));
  args_ = {tools.mkimage, "-O", "i386-pc", "-d", tools.bios_dir, "-p", "/boot/grub", "-c", config_.path(), "-o", image_.path()};
  for (const char* m : kBiosModules) args_.push_back(m);
  RunOptions options;
  options.inherit_fds = {config_.fd(), image_.fd()};
  mkimage_.emplace(args_, options);
}

std::vector<uint8_t> CoreImageBuild::Take() {
  const LoaderTools& tools = tools_;
  FinishOrFail(*mkimage_, args_, _("making GRUB's BIOS image (grub-mkimage)"));
  std::vector<uint8_t> core = image_.Read(kMaxCoreBytes);
  uint64_t sectors = RoundUp(core.size(), kSector) / kSector;
  core.resize(sectors * kSector, 0);
  // The first sector must be GRUB's disk loader with an unset block list
  // covering the rest, and no second entry.
  static const uint8_t kEmptyEntry[kListEntry] = {};
  if (sectors < 2 || Get16(core.data() + kListSegment) != kCoreSegment || Get64(core.data() + kListStart) == 0 ||
      Get16(core.data() + kListCount) != sectors - 1 ||
      std::memcmp(core.data() + kListStart - kListEntry, kEmptyEntry, kListEntry) != 0)
    throw Failure(Sprintf(_("GRUB's core.img from %s does not have the expected block list"), tools.mkimage.c_str()));
  return core;
}

void PlaceCoreImage(std::vector<uint8_t>& core, uint64_t core_lba) {
  Put64(core.data() + kListStart, core_lba + 1);
  Put16(core.data() + kListCount, static_cast<uint16_t>(core.size() / kSector - 1));
}

void PutGrubBootCode(const std::vector<uint8_t>& boot, uint64_t core_lba, uint8_t mbr[512]) {
  std::memcpy(mbr, boot.data(), kBootCodeBytes);
  Put64(mbr + kKernelSector, core_lba);
}

std::optional<uint64_t> GrubBootCodeTarget(const uint8_t mbr[512]) {
  if (mbr[0] != 0xEB || mbr[kBootDrive] != 0xFF || mbr[kDriveCheck] != 0xEB || mbr[kDriveCheck + 1] != 0x05)
    return std::nullopt;
  return Get64(mbr + kKernelSector);
}

}  // namespace fbinst
