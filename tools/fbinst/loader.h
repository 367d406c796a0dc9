// The boot loader pack installs: GRUB 2 from Debian for BIOS (core.img in
// the store, boot.img's code in sector 0) and UEFI (/EFI/BOOT on the FAT32
// partition, through Debian's signed shim and GRUB when installed). Both
// loop-mount the archive's sectors and run its /boot/grub/grub.cfg.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fbinst/disk.h"
#include "tools/fbinst/programs.h"

namespace fbinst {

struct LoaderTools {
  std::string mkimage;            // grub-mkimage
  std::string bios_dir, efi_dir;  // GRUB's i386-pc and x86_64-efi folders
  std::string mcopy, mmd, mdel;   // mtools
  std::string shim, signed_grub;  // Debian's signed images; both or neither
};

// Looks up what pack needs (grub) or only mtools (not grub). Throws a
// Failure naming the missing program or folder and its Debian package.
LoaderTools FindLoaderTools(bool grub);

// The archive's place on the disk, in sectors.
struct ArchiveSpan {
  uint64_t lba = 0, sectors = 0;
};

enum class Firmware { kBios, kEfi };

// The configuration run before the menu: loop-mounts the archive's
// sectors of the boot disk as (arc) and makes it root and prefix.
std::string EarlyConfig(const ArchiveSpan& archive, Firmware firmware);

// BIOS. boot.img as read and checked.
std::vector<uint8_t> ReadBootImage(const LoaderTools& tools);
// core.img for the archive, made by grub-mkimage from the moment the object
// is made, while the caller goes on; Take() waits for it and returns it
// checked and padded to whole sectors, its block list not yet set.
class CoreImageBuild {
 public:
  CoreImageBuild(const LoaderTools& tools, const ArchiveSpan& archive);
  std::vector<uint8_t> Take();

 private:
  const LoaderTools& tools_;
  MemFile config_, image_;
  std::vector<std::string> args_;
  std::optional<BackgroundProgram> mkimage_;
};
// Sets core.img's block list for its place on the disk.
void PlaceCoreImage(std::vector<uint8_t>& core, uint64_t core_lba);
// Puts boot.img's code into sector 0 (bytes 0..439) pointing at core.img.
void PutGrubBootCode(const std::vector<uint8_t>& boot, uint64_t core_lba, uint8_t mbr[512]);
// The core.img sector that GRUB boot code in sector 0 loads; empty when
// sector 0 holds no such code or its drive check was changed.
std::optional<uint64_t> GrubBootCodeTarget(const uint8_t mbr[512]);

// UEFI. The files under /EFI ("BOOT/BOOTX64.EFI", ...), in their order.
struct EfiFile {
  std::string name;
  std::vector<uint8_t> data;
};
// The files for the archive: Debian's signed ones, or an image grub-mkimage
// makes from the moment the object is made; Take() waits for them.
class EfiFilesBuild {
 public:
  EfiFilesBuild(const LoaderTools& tools, const ArchiveSpan& archive);
  std::vector<EfiFile> Take();

 private:
  const LoaderTools& tools_;
  std::string config_text_;
  MemFile config_, image_;
  std::vector<std::string> args_;
  std::optional<BackgroundProgram> mkimage_;
};
std::vector<std::string> EfiFileNames(bool shim);
uint32_t EfiFilesCrc(const std::vector<EfiFile>& files);
// Writes, reads back or removes the files in the FAT32 file system that
// starts at partition_lba, through mtools on the disk's own descriptor.
void InstallEfiFiles(Disk& disk, uint64_t partition_lba, const std::vector<EfiFile>& files,
                     const LoaderTools& tools);
std::vector<EfiFile> ReadEfiFiles(const Disk& disk, uint64_t partition_lba, const std::vector<std::string>& names,
                                  const LoaderTools& tools);
void RemoveEfiFiles(Disk& disk, uint64_t partition_lba, const std::vector<std::string>& names,
                    const LoaderTools& tools);

}  // namespace fbinst
