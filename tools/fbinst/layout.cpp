/*
 * Plans and writes the disk layout and keeps the archive directory in the reserved area's header
 * block at sector 1. MakePlan turns the disk size and options into sector positions. Format builds
 * FAT32 in memory with mkfs.fat, clears old layouts and signatures, copies only the file system's
 * metadata sectors, and then writes sector 0 together with the header. EncodeHeader and
 * DecodeHeader serialize and check the header block, and ReadHeader wraps them for formatted
 * disks. Load appends one checked ISO archive after Header::used() and records it. Clear empties
 * the directory after removing the boot loader.
 */
#include "tools/fbinst/layout.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/fbinst/bytes.h"
#include "tools/fbinst/crc32.h"
#include "tools/fbinst/iso9660.h"
#include "tools/fbinst/programs.h"
#include "tools/fbinst/signatures.h"
#include "tools/fbinst/store_io.h"

namespace fbinst {
namespace {

// Never returns zero: it falls back to time xor process ID when getrandom fails or returns short,
// and replaces a zero result with a fixed nonzero word. It is used for both the FAT volume ID and
// the MBR disk signature.
uint32_t RandomWord() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof v, 0) != sizeof v) v = static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(getpid());
  return v ? v : 0x54534D4Cu;
}

// Builds the partition's FAT32 file system with mkfs.fat in a sparse file
// in memory and returns how many of its leading sectors hold the file
// system's metadata (boot sectors, FATs, root directory): the only part
// that is written to the disk.
uint64_t BuildFileSystem(const Plan& plan, const MkfsTool& mkfs, const MemFile& image) {
  // ftruncate gives a sparse file of the full partition size, so mkfs.fat sees the right size
  // while only written blocks take memory.
  if (ftruncate(image.fd(), static_cast<off_t>(plan.partition_sectors * kSector)) != 0)
    throw Failure(Sprintf(_("cannot size the in-memory file system: %s"), std::strerror(errno)));
  char volume_id[16];
  std::snprintf(volume_id, sizeof volume_id, "%08X", RandomWord());
  // -h gives the partition's start LBA as hidden sectors and -g the plan's CHS geometry, so the
  // boot sector matches where the partition will sit on the disk.
  std::vector<std::string> args = {mkfs.path,
                                   "-F", "32",
                                   "-S", "512",
                                   "-s", std::to_string(plan.cluster_sectors),
                                   "-h", std::to_string(plan.partition_lba),
                                   "-g", std::to_string(plan.heads) + "/" + std::to_string(plan.sectors_per_track),
                                   "-i", volume_id};
  // Raw layouts get no volume label.
  if (!plan.raw) {
    args.push_back("-n");
    args.push_back("TAMSEL");
  }
  args.push_back(image.path());
  RunOptions options;
  // Keeps the in-memory file's descriptor open in the mkfs.fat child process.
  options.inherit_fds = {image.fd()};
  RunOrFail(args, _("making the FAT32 file system"), options);
  uint8_t boot[512];
  if (pread(image.fd(), boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot))
    throw Failure(_("cannot read back the new file system"));
  // Standard FAT32 boot sector fields: bytes per sector (11), sectors per cluster (13), reserved
  // sectors (14), FAT count (16), sectors per FAT (36) and the root directory cluster (44).
  uint32_t bytes_per_sector = Get16(boot + 11);
  uint32_t spc = boot[13];
  uint32_t reserved = Get16(boot + 14);
  uint32_t fats = boot[16];
  uint32_t fat_sectors = Get32(boot + 36);
  uint32_t root_cluster = Get32(boot + 44);
  if (bytes_per_sector != 512 || spc == 0 || reserved == 0 || fats == 0 || fat_sectors == 0 || root_cluster < 2 ||
      boot[510] != 0x55 || boot[511] != 0xAA)
    throw Failure(_("the new file system has an unexpected boot sector"));
  // The data region starts at cluster 2, so the root cluster ends (root_cluster - 1) clusters into
  // it. Example: 32 reserved sectors, 2 FATs of 1000 sectors, root cluster 2 and 8 sectors per
  // cluster give 32 + 2000 + 8 = 2040.
  uint64_t end = reserved + static_cast<uint64_t>(fats) * fat_sectors + static_cast<uint64_t>(root_cluster - 1) * spc;
  if (end > plan.partition_sectors) throw Failure(_("the new file system does not fit its partition"));
  struct stat st {};
  // A file shorter than end * 512 bytes is refused here, before any disk write.
  if (fstat(image.fd(), &st) != 0 || static_cast<uint64_t>(st.st_size) < end * kSector)
    throw Failure(_("cannot read back the new file system"));
  return end;
}

void CopyFileSystem(Disk& disk, const MemFile& image, uint64_t sectors, uint64_t partition_lba, Progress& progress) {
  uint64_t total = sectors * kSector;
  // Written straight from the in-memory file (BuildFileSystem made sure it
  // holds all of it), without a copy in between.
  void* map = mmap(nullptr, total, PROT_READ, MAP_SHARED, image.fd(), 0);
  if (map == MAP_FAILED) throw Failure(_("cannot read the in-memory file system"));
  // Unmaps on every exit, including when a disk write throws.
  struct Unmap {
    void* p;
    uint64_t size;
    ~Unmap() { munmap(p, size); }
  } unmap{map, total};
  const auto* bytes = static_cast<const uint8_t*>(map);
  Phase phase(progress, _("writing the file system"), total);
  for (uint64_t done = 0; done < total;) {
    // Chunks of at most kChunk bytes let progress advance between writes.
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, total - done));
    disk.Write(partition_lba * kSector + done, bytes + done, n);
    done += n;
    phase.Advance(done);
  }
}

}  // namespace

// Bounds are in 512-byte sectors and inclusive: exactly 532480 sectors still gets one-sector
// clusters.
uint32_t ClusterSectors(uint64_t partition_sectors) {
  if (partition_sectors <= 532480) return 1;        // up to 260 MiB: 512-byte clusters
  if (partition_sectors <= 16777216) return 8;      // up to 8 GiB: 4 KiB
  if (partition_sectors <= 33554432) return 16;     // up to 16 GiB: 8 KiB
  if (partition_sectors <= 67108864) return 32;     // up to 32 GiB: 16 KiB
  return 64;                                        // 32 KiB
}

Plan MakePlan(uint64_t disk_sectors, const FormatOptions& options, const std::string& label) {
  Plan plan;
  plan.raw = options.raw;
  // raw overrides zip and forces alignment.
  plan.zip = options.zip && !options.raw;
  plan.align = options.align || options.raw;
  if (plan.zip) {
    plan.heads = 64;
    plan.sectors_per_track = 32;
    plan.partition_index = 3;
  }
  uint64_t start;
  if (options.raw) {
    start = kRawPartitionLba;
  } else {
    plan.primary_lba = kAreaLba;
    // Byte sizes round up to whole sectors. The extended area follows the primary area directly,
    // which DecodeHeader later requires.
    plan.primary_sectors = RoundUp(options.primary_bytes, kSector) / kSector;
    plan.extended_lba = plan.primary_lba + plan.primary_sectors;
    plan.extended_sectors = RoundUp(options.extended_bytes, kSector) / kSector;
    uint64_t reserved_end = plan.extended_lba + plan.extended_sectors;
    // Defaults: a 1 MiB primary area spans sectors 64..2111, so reserved_end is 2112. The start
    // becomes 2142 (34 tracks of 63) or, when aligned, 4096.
    start = RoundUp(reserved_end, plan.align ? 2048 : plan.sectors_per_track);
  }
  // start is compared first, so the unsigned difference cannot wrap.
  if (start >= disk_sectors || disk_sectors - start < kMinFat32Sectors) {
    // The size needed is reported in MiB, rounded up.
    uint64_t need = (start + kMinFat32Sectors) * kSector;
    throw Failure(Sprintf(_("%s is too small: %s, the layout needs at least %llu MiB"), label.c_str(),
                          Mib(disk_sectors * kSector).c_str(),
                          static_cast<unsigned long long>((need + 1024 * 1024 - 1) / (1024 * 1024))));
  }
  if (start > kMaxMbrSectors) throw Failure(_("the reserved area is too large for a partition table"));
  plan.partition_lba = start;
  // Clamped so that partition_lba plus partition_sectors never exceeds 2^32, keeping both the
  // start and the length within an MBR entry's 32-bit fields.
  plan.partition_sectors = std::min<uint64_t>(disk_sectors - start, kMaxMbrSectors);
  if (plan.partition_lba + plan.partition_sectors > kMaxMbrSectors + 1)
    plan.partition_sectors = kMaxMbrSectors + 1 - plan.partition_lba;
  // The cluster size follows the final, clamped partition size.
  plan.cluster_sectors = ClusterSectors(plan.partition_sectors);
  return plan;
}

uint64_t Header::used() const {
  uint64_t end = 0;
  // Each entry's end rounds up to a sector, so the next archive starts sector-aligned. core.img
  // counts only while the BIOS loader flag is set; with no entries and no flag, the result is 0.
  for (const auto& e : entries) end = std::max(end, RoundUp(e.offset + e.length, kSector));
  if (flags & kFlagBiosLoader) end = std::max(end, core_offset + core_sectors() * kSector);
  return end;
}

void EncodeHeader(const Header& h, uint8_t out[512]) {
  // Zeroing first leaves names NUL-terminated (at most 39 bytes are copied into 40) and unused
  // entry slots all zero.
  std::memset(out, 0, 512);
  std::memcpy(out, kMagic, sizeof kMagic);
  Put32(out + 8, kVersion);
  // DecodeHeader requires this 512 next to the version.
  Put32(out + 12, 512);
  Put32(out + 16, h.flags);
  Put32(out + 20, h.sealed ? 1 : 0);
  Put64(out + 24, h.primary_lba);
  Put64(out + 32, h.primary_sectors);
  Put64(out + 40, h.extended_lba);
  Put64(out + 48, h.extended_sectors);
  Put64(out + 56, h.partition_lba);
  Put32(out + 64, static_cast<uint32_t>(h.entries.size()));
  Put32(out + 68, h.directory_crc);
  Put64(out + 72, h.core_offset);
  Put32(out + 80, h.core_length);
  Put32(out + 84, h.core_crc);
  Put32(out + 88, h.efi_crc);
  // Six 64-byte slots from byte 96 end at byte 480, before the checksum at 508. Entries past
  // kMaxEntries are dropped.
  for (size_t i = 0; i < h.entries.size() && i < kMaxEntries; ++i) {
    uint8_t* e = out + 96 + 64 * i;
    std::memcpy(e, h.entries[i].name.data(), std::min(h.entries[i].name.size(), kNameBytes - 1));
    Put64(e + 40, h.entries[i].offset);
    Put64(e + 48, h.entries[i].length);
    Put32(e + 56, h.entries[i].crc);
  }
  // The checksum covers bytes 0..507, so changing any field requires re-encoding the whole block.
  Put32(out + 508, Crc32(0, out, 508));
}

uint32_t DirectoryCrc(const Header& h) {
  uint8_t block[512];
  EncodeHeader(h, block);
  // Covers the entry count at 64 and all six entry slots, including zero ones. It leaves out the
  // flags, the core fields and the stored directory_crc at 68.
  uint32_t crc = Crc32(0, block + 64, 4);
  return Crc32(crc, block + 96, 64 * kMaxEntries);
}

std::optional<Header> DecodeHeader(const uint8_t in[512], std::string* why) {
  // Checks run in the order magic, checksum, version, so a blank sector reports a missing header.
  // ReadHeader compares against this exact message.
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0) {
    *why = _("no reserved area header");
    return std::nullopt;
  }
  if (Get32(in + 508) != Crc32(0, in, 508)) {
    *why = _("the reserved area header is damaged (checksum mismatch)");
    return std::nullopt;
  }
  if (Get32(in + 8) != kVersion || Get32(in + 12) != 512) {
    *why = Sprintf(_("the reserved area header has unknown version %u"), static_cast<unsigned>(Get32(in + 8)));
    return std::nullopt;
  }
  Header h;
  h.flags = Get32(in + 16);
  h.sealed = Get32(in + 20) != 0;
  h.primary_lba = Get64(in + 24);
  h.primary_sectors = Get64(in + 32);
  h.extended_lba = Get64(in + 40);
  h.extended_sectors = Get64(in + 48);
  h.partition_lba = Get64(in + 56);
  uint32_t count = Get32(in + 64);
  h.directory_crc = Get32(in + 68);
  h.core_offset = Get64(in + 72);
  h.core_length = Get32(in + 80);
  h.core_crc = Get32(in + 84);
  h.efi_crc = Get32(in + 88);
  // The primary area must start after the header at sector 1 and be followed directly by the
  // extended area, and the partition must start after both.
  if (count > kMaxEntries || h.primary_lba < 2 || h.extended_lba != h.primary_lba + h.primary_sectors ||
      h.partition_lba < h.extended_lba + h.extended_sectors) {
    *why = _("the reserved area header is inconsistent");
    return std::nullopt;
  }
  // Bounds are compared by subtracting from capacity after checking that the offset fits, so large
  // values cannot overflow.
  if ((h.flags & kFlagBiosLoader) &&
      (h.core_offset % kSector != 0 || h.core_length == 0 || h.core_offset > h.capacity() ||
       h.core_sectors() * kSector > h.capacity() - h.core_offset)) {
    *why = _("the reserved area header is inconsistent (boot loader outside the store)");
    return std::nullopt;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = in + 96 + 64 * i;
    Entry entry;
    // A name is read up to its first NUL or 40 bytes.
    entry.name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), kNameBytes));
    entry.offset = Get64(e + 40);
    entry.length = Get64(e + 48);
    entry.crc = Get32(e + 56);
    if (entry.offset % kSector != 0 || entry.offset > h.capacity() || entry.length > h.capacity() - entry.offset) {
      *why = _("the archive directory is inconsistent");
      return std::nullopt;
    }
    h.entries.push_back(entry);
  }
  return h;
}

Header ReadHeader(const Disk& disk) {
  if (disk.sectors() < kAreaLba) throw Failure(Sprintf(_("%s has no Tamsel reserved area (format it first)"), disk.label().c_str()));
  uint8_t block[512];
  disk.Read(kHeaderLba * kSector, block, sizeof block);
  std::string why;
  auto header = DecodeHeader(block, &why);
  if (!header) {
    if (why == _("no reserved area header"))
      throw Failure(Sprintf(_("%s has no Tamsel reserved area (format it first)"), disk.label().c_str()));
    throw Failure(Sprintf(_("%s %s"), disk.prefix().c_str(), why.c_str()));
  }
  // Refuses a header whose partition would start past the end of this disk.
  if (header->partition_lba > disk.sectors())
    throw Failure(Sprintf(_("%s the reserved area header does not match the disk size"), disk.prefix().c_str()));
  return *header;
}

void Format(Disk& disk, const FormatOptions& options, const MkfsTool& mkfs, Progress& progress) {
  Plan plan = MakePlan(disk.sectors(), options, disk.label());
  // head covers everything before the primary area (or, for raw, before the partition) and is
  // rewritten whole at the end; for now only sector 0 is read into it.
  AlignedBuffer head(static_cast<size_t>((options.raw ? kRawPartitionLba : kAreaLba) * kSector));
  disk.Read(0, head.get(), 512);
  uint8_t block[512];
  disk.Read(kHeaderLba * kSector, block, sizeof block);
  std::string why;
  std::optional<Header> old = DecodeHeader(block, &why);
  // Without --force, any used MBR entry or a valid header stops the format before anything is
  // written.
  if (!options.force && (!ReadPartitions(head.get()).empty() || old))
    throw Failure(Sprintf(_("%s already holds partitions; use --force to overwrite them"), disk.label().c_str()));

  // Everything that can fail without touching the disk comes first.
  const bool old_layout = !ReadPartitions(head.get()).empty() || old.has_value();
  const bool stale_signatures = !FindSignatures(disk).empty();
  MemFile image("fat32.img");
  uint64_t fs_sectors;
  {
    Phase phase(progress, _("making the file system"));
    // A mkfs.fat failure ends the command here, with the disk untouched.
    fs_sectors = BuildFileSystem(plan, mkfs, image);
  }

  // An old layout stops being one before anything of the new one is
  // written: its partition table and header are cleared and flushed, so an
  // interrupted run never leaves a table that points at a half-made file
  // system. Sector 0 and the new header are written last. The whole first
  // 4 KiB is cleared (the new layout's zeros there): on an image file that
  // is a hole, not a write. Any other signature of an earlier use (an
  // installer image written over the whole stick, a backup partition
  // table) goes with it, or it would show as a stale volume beside the new
  // layout.
  if (old_layout || stale_signatures) {
    if (old_layout) {
      AlignedBuffer cleared(8 * kSector);
      disk.Write(0, cleared.get(), cleared.size);
    }
    EraseSignatures(disk);
    Flush(disk, progress);
  }

  // Stale backup partition tables live in the last sectors of the disk.
  uint64_t tail = disk.sectors() - std::min<uint64_t>(disk.sectors(), 64);
  tail = std::max(tail, plan.partition_lba + fs_sectors);
  if (tail < disk.sectors()) {
    AlignedBuffer zeros(static_cast<size_t>((disk.sectors() - tail) * kSector));
    disk.Write(tail * kSector, zeros.get(), zeros.size);
  }
  // The boot sectors of the old layout's file system would otherwise stay
  // in the new one's free space (labelled, and found by tools that scan).
  // Written before the new file system, which wins where the two overlap.
  if (old && old->partition_lba != plan.partition_lba && old->partition_lba < disk.sectors()) {
    // At most 32 sectors, cut off at the disk end.
    uint64_t count = std::min<uint64_t>(kOldBootSectors, disk.sectors() - old->partition_lba);
    AlignedBuffer zeros(static_cast<size_t>(count * kSector));
    disk.Write(old->partition_lba * kSector, zeros.get(), zeros.size);
  }
  // Only the metadata sectors are copied; the rest of the partition keeps whatever it held.
  CopyFileSystem(disk, image, fs_sectors, plan.partition_lba, progress);

  // Clearing the whole head also zeroes every sector between the header and the primary area.
  std::memset(head.get(), 0, head.size);
  BuildMbr(plan, RandomWord(), head.get());
  if (!options.raw) {
    Header h;
    h.flags = (plan.zip ? kFlagZip : 0) | (plan.align ? kFlagAligned : 0);
    h.primary_lba = plan.primary_lba;
    h.primary_sectors = plan.primary_sectors;
    h.extended_lba = plan.extended_lba;
    h.extended_sectors = plan.extended_sectors;
    h.partition_lba = plan.partition_lba;
    EncodeHeader(h, head.get() + kHeaderLba * kSector);
  }
  // One write puts sector 0, the header and the cleared gap in place together.
  disk.Write(0, head.get(), head.size);
  Flush(disk, progress);
  // This is zero for raw layouts, whose plan leaves both areas empty.
  std::string reserved = Mib((plan.primary_sectors + plan.extended_sectors) * kSector);
  std::printf(options.raw ? _("%s formatted, FAT32 partition at sector %llu, %llu sectors\n")
                          : _("%s formatted, FAT32 partition at sector %llu, %llu sectors, reserved area %s\n"),
              disk.prefix().c_str(), static_cast<unsigned long long>(plan.partition_lba),
              static_cast<unsigned long long>(plan.partition_sectors), reserved.c_str());
}

void Clear(Disk& disk, const LoaderTools& tools, Progress& progress) {
  Header h = ReadHeader(disk);
  // The loader is removed using the old header, before its loader flags and core fields are
  // zeroed.
  RemoveLoader(disk, h, tools, progress);
  h.flags &= ~kLoaderFlags;
  h.core_offset = 0;
  h.core_length = h.core_crc = h.efi_crc = 0;
  // The area geometry and the partition stay. With no entries and no BIOS flag, used() drops to 0,
  // so the next Load writes from the start of the primary area.
  h.entries.clear();
  h.sealed = false;
  h.directory_crc = 0;
  WriteHeader(disk, h);
  Flush(disk, progress);
  std::printf(_("%s archive directory cleared\n"), disk.prefix().c_str());
}

void Load(Disk& disk, const std::string& file, Progress& progress) {
  Header h = ReadHeader(disk);
  // Non-blocking, so that a FIFO or a device is refused instead of waited on.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw Failure(Sprintf(_("cannot open %s: %s"), file.c_str(), std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Failure(Sprintf(_("%s is not a regular file"), file.c_str()));
  // Clears O_NONBLOCK once the file is known to be regular, so the reads below block normally.
  fcntl(fd, F_SETFL, 0);
  uint64_t length = static_cast<uint64_t>(st.st_size);
  if (length == 0) throw Failure(Sprintf(_("%s is empty"), file.c_str()));
  // pread leaves the file offset at 0, so the sequential reads below start at the first byte.
  if (std::string why = CheckArchive([&](uint64_t offset, void* buffer, size_t size) {
        if (pread(fd, buffer, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))
          throw Failure(Sprintf(_("%s cannot be read: %s"), file.c_str(), std::strerror(errno)));
      }, length);
      !why.empty())
    throw Failure(Sprintf(_("%s %s; make data archives with mkfba"), file.c_str(), why.c_str()));
  if (h.sealed) throw Failure(Sprintf(_("%s the archive directory is sealed; clear it first"), disk.prefix().c_str()));
  if (h.entries.size() >= kMaxEntries) throw Failure(Sprintf(_("%s the archive directory is full"), disk.prefix().c_str()));
  // A decoded header keeps every entry and core.img within capacity, so used() never exceeds it
  // and free_bytes cannot wrap.
  uint64_t offset = h.used();
  uint64_t free_bytes = h.capacity() - offset;
  if (length > free_bytes)
    throw Failure(Sprintf(_("%s (%llu bytes) does not fit in the reserved area of %s (%llu bytes free)"), file.c_str(),
                          static_cast<unsigned long long>(length), disk.label().c_str(),
                          static_cast<unsigned long long>(free_bytes)));

  // Keeps the base name after the last slash, cut to 39 bytes so it keeps its NUL in the header
  // block.
  std::string name = file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
  if (name.size() > kNameBytes - 1) name.resize(kNameBytes - 1);

  AlignedBuffer buf(kChunk);
  uint64_t base = h.primary_lba * kSector + offset;
  uint32_t crc = 0;
  uint64_t done = 0;
  {
    Phase phase(progress, Sprintf(_("loading %s"), name.c_str()), length);
    while (done < length) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, length - done));
      size_t got = 0;
      // Fills the chunk despite short reads and EINTR; a zero read means end of file.
      while (got < want) {
        ssize_t n = read(fd, buf.get() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(Sprintf(_("read error in %s: %s"), file.c_str(), std::strerror(errno)));
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      if (got == 0) break;
      crc = Crc32(crc, buf.get(), got);
      // A short last chunk is zero-padded to a sector for the disk write, for example 1000 bytes
      // to 1024. Only the file's own bytes enter the CRC and done.
      size_t padded = static_cast<size_t>(RoundUp(got, kSector));
      std::memset(buf.get() + got, 0, padded - got);
      disk.Write(base + done, buf.get(), padded);
      done += got;
      phase.Advance(done);
      if (got < want) break;
    }
  }
  // A file that shrank after fstat fails here, before the header is touched.
  if (done != length) throw Failure(Sprintf(_("%s changed while it was read"), file.c_str()));

  h.entries.push_back({name, offset, length, crc});
  // Load refuses sealed directories, so the stored directory CRC is reset along with the change.
  h.directory_crc = 0;
  WriteHeader(disk, h);
  Flush(disk, progress);
  std::printf(_("%s loaded %s, %llu bytes, crc32 %s\n"), disk.prefix().c_str(), name.c_str(),
              static_cast<unsigned long long>(length), Hex(crc).c_str());
}

bool ParseSize(const std::string& text, uint64_t* bytes) {
  if (text.empty()) return false;
  uint64_t value = 0;
  size_t i = 0;
  // The guard comes before each multiply: at most 2^40 * 10 + 9 still fits in 64 bits.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (1ull << 40)) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return false;
  uint64_t unit = 1;
  if (i < text.size()) {
    // OR-ing in 0x20 folds ASCII upper case, so "27M" and "27m" both give 27 * 2^20 = 28311552.
    switch (text[i] | 0x20) {
      case 'k': unit = 1ull << 10; break;
      case 'm': unit = 1ull << 20; break;
      case 'g': unit = 1ull << 30; break;
      default: return false;
    }
    // Only one suffix letter may follow the digits.
    if (i + 1 != text.size()) return false;
  }
  // Dividing instead of multiplying avoids overflow: "2048g" passes exactly, while "2049g" fails.
  if (value > (1ull << 41) / unit) return false;  // 2 TiB, the most a partition table addresses
  *bytes = value * unit;
  return true;
}

}  // namespace fbinst
