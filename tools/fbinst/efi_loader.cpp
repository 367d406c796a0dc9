// GRUB for UEFI: /EFI/BOOT/BOOTX64.EFI on the FAT32 partition, written with
// mtools without mounting.

#include <algorithm>

#include "tools/fbinst/crc32.h"
#include "tools/fbinst/layout.h"
#include "tools/fbinst/loader.h"

namespace fbinst {
namespace {

constexpr const char* kEfiModules[] = {"part_msdos", "fat",    "iso9660", "loopback", "regexp",  "normal",
                                       "configfile", "linux",  "chain",   "serial",   "terminal", "echo",
                                       "test",       "sleep",  "halt",    "reboot",   "efi_gop", "efi_uga",
                                       "search",     "ls",     "cat",     "gzio",     "minicmd", "true"};
constexpr size_t kMaxEfiFileBytes = 16 * 1024 * 1024;


// mtools' name for the partition: the disk's own descriptor and the
// partition's byte offset, so a path renamed meanwhile cannot redirect it.
std::string Volume(const Disk& disk, uint64_t partition_lba) {
  return "/proc/self/fd/" + std::to_string(disk.fd()) + "@@" + std::to_string(partition_lba * kSector);
}

// mtools reaches the disk and, when given, a file in memory. No user or
// system configuration may change the drive's geometry checks. What it
// writes is counted in written when given.
RunOptions MtoolsOptions(const Disk& disk, const MemFile* file = nullptr, uint64_t* written = nullptr) {
  RunOptions options{{disk.fd()}, {"MTOOLSRC=/dev/null", "MTOOLS_SKIP_CHECK=1", "MTOOLS_LOWER_CASE=0"}, written};
  if (file) options.inherit_fds.push_back(file->fd());
  return options;
}

}  // namespace

// Names under /EFI. Debian's signed GRUB has /EFI/debian built in as its
// prefix: with grub.cfg there it reads it at once, instead of searching
// every disk for an installer's /.disk/info first (which prints errors and
// could pick another disk).
std::vector<std::string> EfiFileNames(bool shim) {
  if (shim) return {"BOOT/BOOTX64.EFI", "BOOT/grubx64.efi", "debian/grub.cfg"};
  return {"BOOT/BOOTX64.EFI"};
}

EfiFilesBuild::EfiFilesBuild(const LoaderTools& tools, const ArchiveSpan& archive)
    : tools_(tools), config_text_(EarlyConfig(archive, Firmware::kEfi)), config_("early-efi.cfg"), image_("BOOTX64.EFI") {
  if (!tools.shim.empty()) return;
  config_.Write(config_text_);
  args_ = {tools.mkimage, "-O", "x86_64-efi", "-d", tools.efi_dir, "-p", "/EFI/BOOT", "-c", config_.path(), "-o", image_.path()};
  for (const char* m : kEfiModules) args_.push_back(m);
  RunOptions options;
  options.inherit_fds = {config_.fd(), image_.fd()};
  mkimage_.emplace(args_, options);
}

std::vector<EfiFile> EfiFilesBuild::Take() {
  const LoaderTools& tools = tools_;
  if (!tools.shim.empty()) {
    // Debian's signed GRUB runs grub.cfg from its own configuration,
    // already in normal mode: the menu is started here.
    std::string config = config_text_ + "configfile $prefix/grub.cfg\n";
    return {{"BOOT/BOOTX64.EFI", ReadFileBytes(tools.shim, kMaxEfiFileBytes)},
            {"BOOT/grubx64.efi", ReadFileBytes(tools.signed_grub, kMaxEfiFileBytes)},
            {"debian/grub.cfg", std::vector<uint8_t>(config.begin(), config.end())}};
  }
  FinishOrFail(*mkimage_, args_, _("making GRUB's UEFI image (grub-mkimage)"));
  std::vector<uint8_t> data = image_.Read(kMaxEfiFileBytes);
  if (data.size() < 2 || data[0] != 'M' || data[1] != 'Z') throw Failure(_("GRUB's UEFI image is not an EFI program"));
  return {{"BOOT/BOOTX64.EFI", std::move(data)}};
}

uint32_t EfiFilesCrc(const std::vector<EfiFile>& files) {
  uint32_t crc = 0;
  for (const auto& f : files) crc = Crc32(crc, f.data.data(), f.data.size());
  return crc;
}

void InstallEfiFiles(Disk& disk, uint64_t partition_lba, const std::vector<EfiFile>& files,
                     const LoaderTools& tools) {
  std::string volume = Volume(disk, partition_lba);
  MemFile local("efi-file");
  uint64_t written = 0;
  RunOptions options = MtoolsOptions(disk, &local, &written);
  // mmd fails on a folder that exists, which is fine; a folder it could not
  // make shows when the first file cannot be written into it.
  std::string mmd_said;
  std::vector<std::string> mmd = {tools.mmd, "-D", "s", "-i", volume, "::/EFI"};
  for (const auto& f : files) {
    std::string folder = "::/EFI/" + f.name.substr(0, f.name.find('/'));
    if (std::find(mmd.begin(), mmd.end(), folder) == mmd.end()) mmd.push_back(folder);
  }
  RunProgram(mmd, &mmd_said, options);
  disk.CountHelperWrites(written);
  for (const auto& f : files) {
    local.Write(f.data.data(), f.data.size());
    std::string why;
    int status = RunProgram({tools.mcopy, "-o", "-i", volume, local.path(), "::/EFI/" + f.name}, &why, options);
    disk.CountHelperWrites(written);
    if (status != 0)
      throw Failure(Sprintf(_("writing /EFI/%s on the partition failed: %s"), f.name.c_str(),
                            (why.empty() ? mmd_said : why).c_str()));
  }
}

std::vector<EfiFile> ReadEfiFiles(const Disk& disk, uint64_t partition_lba, const std::vector<std::string>& names,
                                  const LoaderTools& tools) {
  std::string volume = Volume(disk, partition_lba);
  std::vector<EfiFile> files;
  for (const auto& name : names) {
    MemFile local(name.substr(name.rfind('/') + 1));
    RunOrFail({tools.mcopy, "-n", "-o", "-i", volume, "::/EFI/" + name, local.path()},
              Sprintf(_("reading /EFI/%s (mcopy)"), name.c_str()), MtoolsOptions(disk, &local));
    files.push_back({name, local.Read(kMaxEfiFileBytes)});
  }
  return files;
}

void RemoveEfiFiles(Disk& disk, uint64_t partition_lba, const std::vector<std::string>& names,
                    const LoaderTools& tools) {
  std::string volume = Volume(disk, partition_lba);
  for (const auto& name : names) {
    std::string ignored;
    uint64_t written = 0;
    // A file the user removed already is fine.
    RunProgram({tools.mdel, "-i", volume, "::/EFI/" + name}, &ignored, MtoolsOptions(disk, nullptr, &written));
    disk.CountHelperWrites(written);
  }
}

}  // namespace fbinst
