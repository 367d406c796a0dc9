// The on-disk layout: MBR, reserved area with its header block and archive
// directory, and the FAT32 partition. See README.md in this folder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fbinst/disk.h"
#include "tools/fbinst/loader.h"
#include "tools/fbinst/progress.h"

namespace fbinst {

constexpr uint64_t kSector = 512;
constexpr uint64_t kHeaderLba = 1;
constexpr uint64_t kAreaLba = 64;          // first sector of the primary area
constexpr uint64_t kRawPartitionLba = 2048;
constexpr uint64_t kMinFat32Sectors = 67584;  // 33 MiB: room for 65525 clusters
constexpr uint64_t kMaxMbrSectors = 0xFFFFFFFFull;
constexpr uint64_t kOldBootSectors = 32;  // zeroed at an old layout's partition start
constexpr size_t kMaxEntries = 6;
constexpr size_t kNameBytes = 40;
constexpr char kMagic[8] = {'T', 'A', 'M', 'S', 'E', 'L', 'R', 'A'};
constexpr uint32_t kVersion = 1;

constexpr uint32_t kFlagZip = 1;
constexpr uint32_t kFlagAligned = 2;
constexpr uint32_t kFlagBiosLoader = 4;  // core.img in the store, MBR code pointing at it
constexpr uint32_t kFlagEfiLoader = 8;   // /EFI/BOOT (and /EFI/debian) on the partition
constexpr uint32_t kFlagEfiShim = 16;    // ... as shim with signed GRUB
constexpr uint32_t kLoaderFlags = kFlagBiosLoader | kFlagEfiLoader | kFlagEfiShim;

struct FormatOptions {
  bool raw = false;
  bool force = false;
  bool zip = false;
  bool align = false;
  uint64_t primary_bytes = 1024 * 1024;
  uint64_t extended_bytes = 0;
};

struct Plan {
  bool raw = false;
  bool zip = false;
  bool align = false;
  uint64_t primary_lba = 0, primary_sectors = 0;
  uint64_t extended_lba = 0, extended_sectors = 0;
  uint64_t partition_lba = 0, partition_sectors = 0;
  uint32_t cluster_sectors = 0;
  uint32_t heads = 255, sectors_per_track = 63;
  int partition_index = 0;  // 0..3; ZIP uses the fourth entry
};

// Where everything goes on a disk of disk_sectors sectors. Throws Failure
// when the disk is too small.
Plan MakePlan(uint64_t disk_sectors, const FormatOptions& options, const std::string& label);

// FAT32 sectors per cluster for a partition of this size.
uint32_t ClusterSectors(uint64_t partition_sectors);

// CHS triple of the partition table for an LBA, clamped at cylinder 1023.
void EncodeChs(uint64_t lba, uint32_t heads, uint32_t sectors_per_track, uint8_t out[3]);

// Sector 0: boot code, disk signature, one partition entry, 0x55AA.
void BuildMbr(const Plan& plan, uint32_t disk_signature, uint8_t out[512]);
// Bytes 0..439 of sector 0 are boot code; the rest is the disk signature
// and the partition table.
constexpr size_t kBootCodeBytes = 440;
// Our own boot code, which starts no system: it prints a line and hands the
// boot to the next device. raw: the line of a plain disk.
void PutPlainBootCode(bool raw, uint8_t mbr[512]);
bool HasPlainBootCode(const uint8_t mbr[512]);

struct PartitionEntry {
  int index = 0;
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t lba = 0;
  uint32_t sectors = 0;
};
// The used entries of an MBR; empty when the sector has no 0x55AA signature.
std::vector<PartitionEntry> ReadPartitions(const uint8_t mbr[512]);

struct Entry {
  std::string name;
  uint64_t offset = 0;  // bytes from the start of the primary area
  uint64_t length = 0;
  uint32_t crc = 0;
};

struct Header {
  uint32_t flags = 0;
  bool sealed = false;
  uint64_t primary_lba = 0, primary_sectors = 0;
  uint64_t extended_lba = 0, extended_sectors = 0;
  uint64_t partition_lba = 0;
  std::vector<Entry> entries;
  uint32_t directory_crc = 0;
  // The boot loader installed by pack (flags kFlagBiosLoader, kFlagEfiLoader).
  uint64_t core_offset = 0;  // core.img, bytes from the start of the primary area
  uint32_t core_length = 0, core_crc = 0;
  uint32_t efi_crc = 0;  // of the UEFI files under /EFI, in their order

  uint64_t capacity() const { return (primary_sectors + extended_sectors) * kSector; }
  uint64_t used() const;  // end of the last entry or core.img, rounded up to a sector
  uint64_t core_lba() const { return primary_lba + core_offset / kSector; }
  uint64_t core_sectors() const { return (core_length + kSector - 1) / kSector; }
};

void EncodeHeader(const Header& header, uint8_t out[512]);
// Empty with *why set when the block is not a valid header.
std::optional<Header> DecodeHeader(const uint8_t in[512], std::string* why);
uint32_t DirectoryCrc(const Header& header);

// Commands on an opened disk. Each validates everything before its first
// write, reports its steps to progress and flushes once at the end.
struct MkfsTool {
  std::string path;  // mkfs.fat
};
void Format(Disk& disk, const FormatOptions& options, const MkfsTool& mkfs, Progress& progress);
void Clear(Disk& disk, const LoaderTools& tools, Progress& progress);
void Load(Disk& disk, const std::string& file, Progress& progress);
// Verifies the archives from the medium, seals the directory and installs
// the boot loader for the first archive.
void Pack(Disk& disk, const LoaderTools& tools, Progress& progress);
// Prints the layout on stdout; true when the sealed archive and the whole
// boot chain verify, read from the medium.
bool Info(Disk& disk, const LoaderTools& tools, std::string* problem, Progress& progress);
// Puts the plain boot code back and removes the UEFI files pack installed.
void RemoveLoader(Disk& disk, const Header& header, const LoaderTools& tools, Progress& progress);

// Reads the header of the reserved area, or throws a clear Failure.
Header ReadHeader(const Disk& disk);

// Parses "14m", "27M", "512k", "1g", "4096" (bytes). False on bad input.
bool ParseSize(const std::string& text, uint64_t* bytes);

}  // namespace fbinst
