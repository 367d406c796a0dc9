// pack: seals the archive directory and installs the boot loader; info:
// verifies the whole boot chain. Both read the disk itself.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/fbinst/bytes.h"
#include "tools/fbinst/crc32.h"
#include "tools/fbinst/iso9660.h"
#include "tools/fbinst/layout.h"
#include "tools/fbinst/loader.h"
#include "tools/fbinst/store_io.h"

namespace fbinst {
namespace {

// core.img starts at a multiple of 8 sectors.
constexpr uint64_t kCoreAlignSectors = 8;  // 4 KiB

// Byte offset on the disk of an entry, whose offset is relative to the primary area.
uint64_t EntryOffset(const Header& h, const Entry& e) { return h.primary_lba * kSector + e.offset; }

// Why the stored archive is not an ISO 9660 image with the menu; empty when it is.
std::string CheckStoredArchive(const Disk& disk, const Header& h, const Entry& e) {
  uint64_t base = EntryOffset(h, e);
  return CheckArchive([&](uint64_t offset, void* buffer, size_t size) {
    // Reads past the entry's length mean a damaged image; they throw rather than read the bytes
    // that follow the entry.
    if (offset + size > e.length)
      throw Failure(Sprintf(_("%s %s is a damaged ISO 9660 image"), disk.prefix().c_str(), e.name.c_str()));
    disk.Read(base + offset, buffer, size);
  }, e.length);
}

ArchiveSpan SpanOf(const Header& h, const Entry& e) {
  // The entry's offset is divided down to sectors and its length rounded up. Example with kSector
  // 512: primary_lba 2048, offset 6144 and length 5000 give lba 2060 and 10 sectors.
  return {h.primary_lba + e.offset / kSector, RoundUp(e.length, kSector) / kSector};
}

// The FAT32 partition the header describes, as the partition table has it.
bool PartitionMatches(const uint8_t mbr[512], const Header& h) {
  // Only a type 0x0C (FAT32 LBA) entry at the header's partition_lba matches.
  for (const auto& p : ReadPartitions(mbr))
    if (p.type == 0x0C && p.lba == h.partition_lba) return true;
  return false;
}

void VerifyArchives(Disk& disk, const Header& h, Progress& progress) {
  for (const auto& e : h.entries) {
    Phase phase(progress, Sprintf(_("checking %s"), e.name.c_str()), e.length);
    // Every entry is read back whole; the first mismatch stops pack.
    if (ChecksumRegion(disk, EntryOffset(h, e), e.length, &phase) != e.crc)
      throw Failure(Sprintf(_("%s %s on the disk does not match its checksum (the disk did not keep what was written); "
                              "load it again or use another disk"),
                            disk.prefix().c_str(), e.name.c_str()));
  }
}

}  // namespace

void Pack(Disk& disk, const LoaderTools& tools, Progress& progress) {
  Header h = ReadHeader(disk);
  // An empty directory is refused before any tool runs; front() is used right after this.
  if (h.entries.empty()) throw Failure(Sprintf(_("%s nothing to pack, the archive directory is empty"), disk.prefix().c_str()));
  // GRUB's images for the first archive are made while the archives are
  // read back; nothing is written before both are done and checked.
  ArchiveSpan span = SpanOf(h, h.entries.front());
  // Both builds start their grub-mkimage work now and are collected by Take() below, after the
  // read-back checks.
  CoreImageBuild core_build(tools, span);
  EfiFilesBuild efi_build(tools, span);
  // What load wrote is checked as the medium holds it.
  disk.DropCache();
  VerifyArchives(disk, h, progress);
  const Entry& archive = h.entries.front();
  // Only the first entry, the one GRUB loop-mounts, must be an ISO 9660 image with the menu.
  if (std::string why = CheckStoredArchive(disk, h, archive); !why.empty())
    throw Failure(Sprintf(_("%s %s %s"), disk.prefix().c_str(), archive.name.c_str(), why.c_str()));
  uint8_t mbr[512];
  disk.Read(0, mbr, sizeof mbr);
  if (!PartitionMatches(mbr, h))
    throw Failure(Sprintf(_("%s the partition table does not match the reserved area; format the disk again"),
                          disk.prefix().c_str()));

  // Everything is built and checked before the first write.
  std::vector<uint8_t> boot = ReadBootImage(tools);
  // The UEFI files first: Debian's are read and checksummed while
  // grub-mkimage still makes core.img.
  std::vector<EfiFile> efi = efi_build.Take();
  uint32_t efi_crc = EfiFilesCrc(efi);
  std::vector<uint8_t> core = core_build.Take();
  Header packed = h;
  // Loader flags are cleared so that only those of this installation are set below.
  packed.flags &= ~kLoaderFlags;
  // core.img goes after the used bytes, rounded up to 8 sectors. Example: primary_lba 2048 and
  // used 1,000,448 bytes (1954 sectors) give 4002, so 4008; core_offset is then (4008 - 2048) *
  // 512 = 1,003,520.
  uint64_t core_lba = RoundUp(packed.primary_lba + packed.used() / kSector, kCoreAlignSectors);
  uint64_t core_offset = (core_lba - packed.primary_lba) * kSector;
  // core_offset is tested first, so capacity() - core_offset is computed only when it cannot wrap
  // around.
  if (core_offset > packed.capacity() || core.size() > packed.capacity() - core_offset)
    throw Failure(Sprintf(_("%s the reserved area has no room for the boot loader (%zu bytes after the archive); "
                            "format with a larger --extended"),
                          disk.prefix().c_str(), core.size()));
  PlaceCoreImage(core, core_lba);
  // The shim flag is set only when both signed images were found, since FindLoaderTools clears
  // both otherwise.
  packed.flags |= kFlagBiosLoader | kFlagEfiLoader | (tools.shim.empty() ? 0 : kFlagEfiShim);
  packed.core_offset = core_offset;
  packed.core_length = static_cast<uint32_t>(core.size());
  packed.core_crc = Crc32(0, core.data(), core.size());
  packed.efi_crc = efi_crc;
  packed.sealed = true;
  // Computed last, over the header with every loader field already set; Info checks it the same
  // way.
  packed.directory_crc = DirectoryCrc(packed);

  // Boot code that points at an older core.img goes first, so no moment
  // has it pointing at bytes being rewritten.
  if (!HasPlainBootCode(mbr)) {
    PutPlainBootCode(false, mbr);
    disk.Write(0, mbr, sizeof mbr);
    Flush(disk, progress);
  }
  // The new core.img is written while sector 0 holds only the plain code.
  disk.Write(core_lba * kSector, core.data(), core.size());
  if (h.flags & kFlagEfiLoader) {
    // Files of an earlier kind of UEFI loader that this one does not replace.
    std::vector<std::string> stale;
    // Names an earlier loader kind used (shim or not) that the new file list lacks are removed;
    // files with the same names are overwritten by InstallEfiFiles.
    for (const auto& name : EfiFileNames(h.flags & kFlagEfiShim))
      if (std::none_of(efi.begin(), efi.end(), [&](const EfiFile& f) { return f.name == name; })) stale.push_back(name);
    RemoveEfiFiles(disk, h.partition_lba, stale, tools);
  }
  InstallEfiFiles(disk, h.partition_lba, efi, tools);
  // The header is written after the loader files, so its checksums describe what the disk now
  // holds.
  WriteHeader(disk, packed);
  Flush(disk, progress);
  // The boot code last: an interrupted pack leaves a disk that does not
  // start, never one that jumps into nothing.
  PutGrubBootCode(boot, core_lba, mbr);
  disk.Write(0, mbr, sizeof mbr);
  Flush(disk, progress);
  std::printf(_("%s archive directory sealed, %zu file(s); boot loader installed (BIOS core.img at sector %llu, UEFI %s)\n"),
              disk.prefix().c_str(), h.entries.size(), static_cast<unsigned long long>(core_lba),
              tools.shim.empty() ? "GRUB" : _("shim with signed GRUB"));
}

// Puts the plain code back into sector 0 before removing the UEFI files, so sector 0 never points
// at a core.img being dropped.
void RemoveLoader(Disk& disk, const Header& h, const LoaderTools& tools, Progress& progress) {
  // Nothing to do when no loader was recorded; the disk is not even read.
  if (!(h.flags & kLoaderFlags)) return;
  uint8_t mbr[512];
  disk.Read(0, mbr, sizeof mbr);
  if (!HasPlainBootCode(mbr)) {
    PutPlainBootCode(false, mbr);
    disk.Write(0, mbr, sizeof mbr);
    Flush(disk, progress);
  }
  if (h.flags & kFlagEfiLoader) RemoveEfiFiles(disk, h.partition_lba, EfiFileNames(h.flags & kFlagEfiShim), tools);
}

bool Info(Disk& disk, const LoaderTools& tools, std::string* problem, Progress& progress) {
  disk.DropCache();
  uint8_t mbr[512];
  disk.Read(0, mbr, sizeof mbr);
  std::printf(_("%s %llu sectors (%s)\n"), disk.prefix().c_str(), static_cast<unsigned long long>(disk.sectors()),
              Mib(disk.size_bytes()).c_str());
  auto parts = ReadPartitions(mbr);
  // ReadPartitions returns nothing without the signature, so this line alone reports it.
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) std::printf("%s", _("partition table: none\n"));
  for (const auto& p : parts)
    std::printf(_("partition %d: type 0x%02x%s, sector %u, %u sectors\n"), p.index + 1, p.type, p.status == 0x80 ? _(", active") : "",
                p.lba, p.sectors);
  Header h = ReadHeader(disk);
  std::printf(_("reserved area: version %u%s%s\n"), kVersion, (h.flags & kFlagZip) ? ", zip" : "",
              (h.flags & kFlagAligned) ? _(", aligned") : "");
  std::printf(_("primary area: sector %llu, %llu sectors\n"), static_cast<unsigned long long>(h.primary_lba),
              static_cast<unsigned long long>(h.primary_sectors));
  std::printf(_("extended area: sector %llu, %llu sectors\n"), static_cast<unsigned long long>(h.extended_lba),
              static_cast<unsigned long long>(h.extended_sectors));
  std::printf(_("archive directory: %zu file(s), %s, %llu of %llu bytes used\n"), h.entries.size(),
              h.sealed ? _("sealed") : _("not sealed"), static_cast<unsigned long long>(h.used()),
              static_cast<unsigned long long>(h.capacity()));
  // Keeps only the first problem but lets Info go on printing; returns false for use as ok =
  // fail(...) or return fail(...).
  auto fail = [&](const std::string& why) {
    if (problem->empty()) *problem = Sprintf(_("%s %s"), disk.prefix().c_str(), why.c_str());
    return false;
  };
  bool ok = true;
  // Every entry is checked and printed even after one fails, before Info gives up.
  for (const auto& e : h.entries) {
    uint32_t crc;
    {
      Phase phase(progress, Sprintf(_("checking %s"), e.name.c_str()), e.length);
      crc = ChecksumRegion(disk, EntryOffset(h, e), e.length, &phase);
    }
    bool good = crc == e.crc;
    std::string state = good ? _("ok") : Sprintf(_("damaged (reads %s)"), Hex(crc).c_str());
    std::printf(_("  %s: %llu bytes at offset %llu, crc32 %s, %s\n"), e.name.c_str(), static_cast<unsigned long long>(e.length),
                static_cast<unsigned long long>(e.offset), Hex(e.crc).c_str(), state.c_str());
    if (!good) ok = fail(Sprintf(_("%s is damaged (checksum mismatch)"), e.name.c_str()));
  }
  if (!ok) return false;
  if (h.entries.empty()) return fail(_("no archive is loaded"));
  if (!h.sealed) return fail(_("the archive directory is not sealed (run pack)"));
  if (DirectoryCrc(h) != h.directory_crc) return fail(_("the sealed archive directory is damaged"));
  const Entry& archive = h.entries.front();
  if (std::string why = CheckStoredArchive(disk, h, archive); !why.empty())
    return fail(Sprintf(_("%s %s"), archive.name.c_str(), why.c_str()));
  std::printf("%s", _("archive intact\n"));

  // Both the BIOS and the UEFI flags must be set; pack always sets both.
  if ((h.flags & (kFlagBiosLoader | kFlagEfiLoader)) != (kFlagBiosLoader | kFlagEfiLoader))
    return fail(_("no boot loader is installed (run pack)"));
  std::optional<uint64_t> target = GrubBootCodeTarget(mbr);
  // Checksummed without a progress phase.
  bool core_ok = ChecksumRegion(disk, h.core_lba() * kSector, h.core_length, nullptr) == h.core_crc;
  std::printf(_("BIOS boot code: %s; core.img at sector %llu, %u bytes, %s\n"),
              !target ? _("missing") : *target == h.core_lba() ? _("points at core.img") : _("points elsewhere"),
              static_cast<unsigned long long>(h.core_lba()), h.core_length, core_ok ? _("ok") : _("damaged"));
  // An empty optional never equals a sector, so missing boot code also fails here.
  if (target != h.core_lba()) return fail(_("the boot code in sector 0 does not start the boot loader (run pack again)"));
  if (!core_ok) return fail(_("the BIOS boot loader (core.img) is damaged (run pack again)"));
  if (!PartitionMatches(mbr, h)) return fail(_("the partition table does not match the reserved area"));
  // The names come from the shim flag recorded by pack; their combined checksum must equal the one
  // pack stored.
  std::vector<EfiFile> efi = ReadEfiFiles(disk, h.partition_lba, EfiFileNames(h.flags & kFlagEfiShim), tools);
  bool efi_ok = EfiFilesCrc(efi) == h.efi_crc;
  std::printf(_("UEFI loader: /EFI/BOOT/BOOTX64.EFI%s, %s\n"), (h.flags & kFlagEfiShim) ? _(" (shim, signed GRUB)") : " (GRUB)",
              efi_ok ? _("ok") : _("damaged"));
  if (!efi_ok) return fail(_("the UEFI boot loader in /EFI is damaged or was changed (run pack again)"));
  std::printf("%s", _("boot chain intact\n"));
  return true;
}

}  // namespace fbinst
