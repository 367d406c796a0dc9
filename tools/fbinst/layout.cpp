#include "tools/fbinst/layout.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/fbinst/crc32.h"

namespace fbinst {
namespace {

constexpr size_t kChunk = 4 * 1024 * 1024;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

uint64_t RoundUp(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

std::string Mib(uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

uint32_t RandomWord() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof v, 0) != sizeof v) v = static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(getpid());
  return v ? v : 0x54534D4Cu;
}

// Real-mode boot code at 0000:7C00: prints the message after it and halts.
constexpr uint8_t kBootCode[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 0x7C00
    0xFB,              // sti
    0xBE, 0x20, 0x7C,  // mov si, 0x7C20 (message)
    0xFC,              // cld
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz halt
    0xB4, 0x0E,        // mov ah, 0x0E
    0xBB, 0x07, 0x00,  // mov bx, 7
    0xCD, 0x10,        // int 0x10
    0xEB, 0xF2,        // jmp next
    0xF4,              // halt: hlt
    0xEB, 0xFD,        // jmp halt
};
static_assert(sizeof(kBootCode) == 0x20);
constexpr char kBootMessage[] = "Tamsel boot area: no system loader installed\r\n";

struct AlignedBuffer {
  explicit AlignedBuffer(size_t size) : size(size) {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, size ? size : 1) != 0) throw Failure("out of memory");
    data.reset(static_cast<uint8_t*>(p));
    std::memset(data.get(), 0, size);
  }
  uint8_t* get() { return data.get(); }
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data;
  size_t size;
};

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  // The folder temporary files go to: $TMPDIR, else /tmp.
  static std::string Base() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
  }
  TempDir() {
    std::string pattern = Base() + "/fbinst.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw Failure("cannot create a temporary folder in " + pattern + ": " + std::strerror(errno));
    path_ = buf.data();
  }
  ~TempDir() {
    for (const auto& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Runs a program with its output read through a pipe; returns its exit
// status (-1 when it could not be started or was killed) and its last
// non-empty output line.
int Run(const std::vector<std::string>& args, std::string* last_line) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string line, last;
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n' || buf[i] == '\r') {
        if (!line.empty()) last = line;
        line.clear();
      } else if (line.size() < 1000) {
        line.push_back(buf[i]);
      }
    }
  }
  if (!line.empty()) last = line;
  close(pipe_fds[0]);
  *last_line = last;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds the partition's FAT32 file system in a sparse temporary file and
// returns how many of its leading sectors hold the file system's metadata
// (boot sectors, FATs, root directory): the only part that is written.
uint64_t BuildFileSystem(const Plan& plan, const MkfsTool& mkfs, const std::string& image) {
  int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw Failure("cannot create a temporary file " + image + ": " + std::strerror(errno));
  if (ftruncate(fd, static_cast<off_t>(plan.partition_sectors * kSector)) != 0) {
    close(fd);
    throw Failure("cannot size the temporary file " + image + ": " + std::strerror(errno));
  }
  close(fd);
  char volume_id[16];
  std::snprintf(volume_id, sizeof volume_id, "%08X", RandomWord());
  std::vector<std::string> args = {mkfs.path,
                                   "-F", "32",
                                   "-S", "512",
                                   "-s", std::to_string(plan.cluster_sectors),
                                   "-h", std::to_string(plan.partition_lba),
                                   "-g", std::to_string(plan.heads) + "/" + std::to_string(plan.sectors_per_track),
                                   "-i", volume_id};
  if (!plan.raw) {
    args.push_back("-n");
    args.push_back("TAMSEL");
  }
  args.push_back(image);
  std::string why;
  int status = Run(args, &why);
  if (status != 0) {
    if (status == 127 && why.empty()) why = "cannot run " + mkfs.path;
    throw Failure("making the FAT32 file system failed: " + (why.empty() ? "exit status " + std::to_string(status) : why));
  }
  uint8_t boot[512];
  fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || pread(fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot)) {
    if (fd >= 0) close(fd);
    throw Failure("cannot read back the new file system");
  }
  close(fd);
  uint32_t bytes_per_sector = Get16(boot + 11);
  uint32_t spc = boot[13];
  uint32_t reserved = Get16(boot + 14);
  uint32_t fats = boot[16];
  uint32_t fat_sectors = Get32(boot + 36);
  uint32_t root_cluster = Get32(boot + 44);
  if (bytes_per_sector != 512 || spc == 0 || reserved == 0 || fats == 0 || fat_sectors == 0 || root_cluster < 2 ||
      boot[510] != 0x55 || boot[511] != 0xAA)
    throw Failure("the new file system has an unexpected boot sector");
  uint64_t end = reserved + static_cast<uint64_t>(fats) * fat_sectors + static_cast<uint64_t>(root_cluster - 1) * spc;
  if (end > plan.partition_sectors) throw Failure("the new file system does not fit its partition");
  return end;
}

void CopyFileSystem(Disk& disk, const std::string& image, uint64_t sectors, uint64_t partition_lba, Progress& progress) {
  int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open the temporary file " + image);
  AlignedBuffer buf(kChunk);
  uint64_t total = sectors * kSector;
  Phase phase(progress, "writing the file system", total);
  for (uint64_t done = 0; done < total;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, total - done));
    ssize_t got = pread(fd, buf.get(), n, static_cast<off_t>(done));
    if (got != static_cast<ssize_t>(n)) {
      close(fd);
      throw Failure("cannot read the temporary file " + image);
    }
    try {
      disk.Write(partition_lba * kSector + done, buf.get(), n);
    } catch (...) {
      close(fd);
      throw;
    }
    done += n;
    phase.Advance(done);
  }
  close(fd);
}

void WriteHeader(Disk& disk, const Header& header) {
  AlignedBuffer block(512);
  EncodeHeader(header, block.get());
  disk.Write(kHeaderLba * kSector, block.get(), 512);
}

uint32_t ChecksumRegion(const Disk& disk, uint64_t offset, uint64_t length, Phase* phase) {
  AlignedBuffer buf(kChunk);
  uint32_t crc = 0;
  for (uint64_t done = 0; done < length;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length - done));
    disk.Read(offset + done, buf.get(), n);
    crc = Crc32(crc, buf.get(), n);
    done += n;
    if (phase) phase->Advance(done);
  }
  return crc;
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

}  // namespace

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
    plan.primary_sectors = RoundUp(options.primary_bytes, kSector) / kSector;
    plan.extended_lba = plan.primary_lba + plan.primary_sectors;
    plan.extended_sectors = RoundUp(options.extended_bytes, kSector) / kSector;
    uint64_t reserved_end = plan.extended_lba + plan.extended_sectors;
    start = RoundUp(reserved_end, plan.align ? 2048 : plan.sectors_per_track);
  }
  if (start >= disk_sectors || disk_sectors - start < kMinFat32Sectors) {
    uint64_t need = (start + kMinFat32Sectors) * kSector;
    throw Failure(label + " is too small: " + Mib(disk_sectors * kSector) + ", the layout needs at least " +
                  std::to_string((need + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB");
  }
  if (start > kMaxMbrSectors) throw Failure("the reserved area is too large for a partition table");
  plan.partition_lba = start;
  plan.partition_sectors = std::min<uint64_t>(disk_sectors - start, kMaxMbrSectors);
  if (plan.partition_lba + plan.partition_sectors > kMaxMbrSectors + 1)
    plan.partition_sectors = kMaxMbrSectors + 1 - plan.partition_lba;
  plan.cluster_sectors = ClusterSectors(plan.partition_sectors);
  return plan;
}

void EncodeChs(uint64_t lba, uint32_t heads, uint32_t sectors_per_track, uint8_t out[3]) {
  uint64_t cylinder = lba / (static_cast<uint64_t>(heads) * sectors_per_track);
  uint32_t head = static_cast<uint32_t>((lba / sectors_per_track) % heads);
  uint32_t sector = static_cast<uint32_t>(lba % sectors_per_track) + 1;
  if (cylinder > 1023) {
    cylinder = 1023;
    head = heads - 1;
    sector = sectors_per_track;
  }
  out[0] = static_cast<uint8_t>(head);
  out[1] = static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  out[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

void BuildMbr(const Plan& plan, uint32_t disk_signature, uint8_t out[512]) {
  std::memset(out, 0, 512);
  std::memcpy(out, kBootCode, sizeof kBootCode);
  std::memcpy(out + sizeof kBootCode, kBootMessage, sizeof kBootMessage);
  Put32(out + 440, disk_signature);
  uint8_t* e = out + 446 + 16 * plan.partition_index;
  e[0] = plan.raw ? 0x00 : 0x80;
  EncodeChs(plan.partition_lba, plan.heads, plan.sectors_per_track, e + 1);
  e[4] = 0x0C;
  EncodeChs(plan.partition_lba + plan.partition_sectors - 1, plan.heads, plan.sectors_per_track, e + 5);
  Put32(e + 8, static_cast<uint32_t>(plan.partition_lba));
  Put32(e + 12, static_cast<uint32_t>(plan.partition_sectors));
  out[510] = 0x55;
  out[511] = 0xAA;
}

std::vector<PartitionEntry> ReadPartitions(const uint8_t mbr[512]) {
  std::vector<PartitionEntry> result;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return result;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = mbr + 446 + 16 * i;
    if (e[4] == 0) continue;
    result.push_back({i, e[0], e[4], Get32(e + 8), Get32(e + 12)});
  }
  return result;
}

uint64_t Header::used() const {
  uint64_t end = 0;
  for (const auto& e : entries) end = std::max(end, RoundUp(e.offset + e.length, kSector));
  return end;
}

void EncodeHeader(const Header& h, uint8_t out[512]) {
  std::memset(out, 0, 512);
  std::memcpy(out, kMagic, sizeof kMagic);
  Put32(out + 8, kVersion);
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
  for (size_t i = 0; i < h.entries.size() && i < kMaxEntries; ++i) {
    uint8_t* e = out + 96 + 64 * i;
    std::memcpy(e, h.entries[i].name.data(), std::min(h.entries[i].name.size(), kNameBytes - 1));
    Put64(e + 40, h.entries[i].offset);
    Put64(e + 48, h.entries[i].length);
    Put32(e + 56, h.entries[i].crc);
  }
  Put32(out + 508, Crc32(0, out, 508));
}

uint32_t DirectoryCrc(const Header& h) {
  uint8_t block[512];
  EncodeHeader(h, block);
  uint32_t crc = Crc32(0, block + 64, 4);
  return Crc32(crc, block + 96, 64 * kMaxEntries);
}

std::optional<Header> DecodeHeader(const uint8_t in[512], std::string* why) {
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0) {
    *why = "no reserved area header";
    return std::nullopt;
  }
  if (Get32(in + 508) != Crc32(0, in, 508)) {
    *why = "the reserved area header is damaged (checksum mismatch)";
    return std::nullopt;
  }
  if (Get32(in + 8) != kVersion || Get32(in + 12) != 512) {
    *why = "the reserved area header has unknown version " + std::to_string(Get32(in + 8));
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
  if (count > kMaxEntries || h.primary_lba < 2 || h.extended_lba != h.primary_lba + h.primary_sectors ||
      h.partition_lba < h.extended_lba + h.extended_sectors) {
    *why = "the reserved area header is inconsistent";
    return std::nullopt;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = in + 96 + 64 * i;
    Entry entry;
    entry.name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), kNameBytes));
    entry.offset = Get64(e + 40);
    entry.length = Get64(e + 48);
    entry.crc = Get32(e + 56);
    if (entry.offset % kSector != 0 || entry.offset > h.capacity() || entry.length > h.capacity() - entry.offset) {
      *why = "the archive directory is inconsistent";
      return std::nullopt;
    }
    h.entries.push_back(entry);
  }
  return h;
}

Header ReadHeader(const Disk& disk) {
  if (disk.sectors() < kAreaLba) throw Failure(disk.label() + " has no Tamsel reserved area (format it first)");
  uint8_t block[512];
  disk.Read(kHeaderLba * kSector, block, sizeof block);
  std::string why;
  auto header = DecodeHeader(block, &why);
  if (!header) {
    if (why == "no reserved area header") throw Failure(disk.label() + " has no Tamsel reserved area (format it first)");
    throw Failure(disk.prefix() + " " + why);
  }
  if (header->partition_lba > disk.sectors()) throw Failure(disk.prefix() + " the reserved area header does not match the disk size");
  return *header;
}

uint64_t TempSpaceNeeded(const Plan& plan) {
  // mkfs.fat writes the reserved sectors, both FATs in full and the root
  // directory's cluster; the rest of the file stays a hole.
  uint64_t clusters = plan.partition_sectors / plan.cluster_sectors;
  uint64_t fat_sectors = RoundUp((clusters + 2) * 4, kSector) / kSector;
  return (32 + 2 * fat_sectors + plan.cluster_sectors) * kSector + 256 * 1024;
}

namespace {

void CheckTempSpace(const Plan& plan) {
  std::string base = TempDir::Base();
  struct statvfs vfs {};
  if (statvfs(base.c_str(), &vfs) != 0) return;  // creating the temporary folder reports the problem
  uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  uint64_t need = TempSpaceNeeded(plan);
  if (free_bytes >= need) return;
  throw Failure("not enough space in the temporary folder " + base + ": making the file system needs " +
                std::to_string((need + (1 << 20) - 1) >> 20) + " MiB, " + std::to_string(free_bytes >> 20) +
                " MiB are free (set TMPDIR to a folder with more room)");
}

}  // namespace

void Format(Disk& disk, const FormatOptions& options, const MkfsTool& mkfs, Progress& progress) {
  Plan plan = MakePlan(disk.sectors(), options, disk.label());
  AlignedBuffer head(static_cast<size_t>((options.raw ? kRawPartitionLba : kAreaLba) * kSector));
  disk.Read(0, head.get(), 512);
  uint8_t block[512];
  disk.Read(kHeaderLba * kSector, block, sizeof block);
  std::string why;
  std::optional<Header> old = DecodeHeader(block, &why);
  if (!options.force && (!ReadPartitions(head.get()).empty() || old))
    throw Failure(disk.label() + " already holds partitions; use --force to overwrite them");

  // Everything that can fail without touching the disk comes first.
  CheckTempSpace(plan);
  TempDir temp;
  std::string image = temp.File("fat32.img");
  uint64_t fs_sectors;
  {
    Phase phase(progress, "making the file system");
    fs_sectors = BuildFileSystem(plan, mkfs, image);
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
    uint64_t count = std::min<uint64_t>(kOldBootSectors, disk.sectors() - old->partition_lba);
    AlignedBuffer zeros(static_cast<size_t>(count * kSector));
    disk.Write(old->partition_lba * kSector, zeros.get(), zeros.size);
  }
  CopyFileSystem(disk, image, fs_sectors, plan.partition_lba, progress);

  // Sector 0 and the header go last, so an interrupted run leaves no table
  // that points at a half-made file system.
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
  disk.Write(0, head.get(), head.size);
  {
    Phase phase(progress, "flushing");
    disk.Sync();
  }
  std::printf("%s formatted, FAT32 partition at sector %llu, %llu sectors%s\n", disk.prefix().c_str(),
              static_cast<unsigned long long>(plan.partition_lba),
              static_cast<unsigned long long>(plan.partition_sectors),
              options.raw ? "" : (", reserved area " + Mib((plan.primary_sectors + plan.extended_sectors) * kSector)).c_str());
}

void Clear(Disk& disk, Progress& progress) {
  Header h = ReadHeader(disk);
  h.entries.clear();
  h.sealed = false;
  h.directory_crc = 0;
  WriteHeader(disk, h);
  {
    Phase phase(progress, "flushing");
    disk.Sync();
  }
  std::printf("%s archive directory cleared\n", disk.prefix().c_str());
}

void Load(Disk& disk, const std::string& file, Progress& progress) {
  Header h = ReadHeader(disk);
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + file + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Failure(file + " is not a regular file");
  uint64_t length = static_cast<uint64_t>(st.st_size);
  if (length == 0) throw Failure(file + " is empty");
  if (h.sealed) throw Failure(disk.prefix() + " the archive directory is sealed; clear it first");
  if (h.entries.size() >= kMaxEntries) throw Failure(disk.prefix() + " the archive directory is full");
  uint64_t offset = h.used();
  uint64_t free_bytes = h.capacity() - offset;
  if (length > free_bytes)
    throw Failure(file + " (" + std::to_string(length) + " bytes) does not fit in the reserved area of " + disk.label() + " (" +
                  std::to_string(free_bytes) + " bytes free)");

  std::string name = file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
  if (name.size() > kNameBytes - 1) name.resize(kNameBytes - 1);

  AlignedBuffer buf(kChunk);
  uint64_t base = h.primary_lba * kSector + offset;
  uint32_t crc = 0;
  uint64_t done = 0;
  {
    Phase phase(progress, "loading " + name, length);
    while (done < length) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, length - done));
      size_t got = 0;
      while (got < want) {
        ssize_t n = read(fd, buf.get() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("read error in " + file + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      if (got == 0) break;
      crc = Crc32(crc, buf.get(), got);
      size_t padded = static_cast<size_t>(RoundUp(got, kSector));
      std::memset(buf.get() + got, 0, padded - got);
      disk.Write(base + done, buf.get(), padded);
      done += got;
      phase.Advance(done);
      if (got < want) break;
    }
  }
  if (done != length) throw Failure(file + " changed while it was read");

  h.entries.push_back({name, offset, length, crc});
  h.directory_crc = 0;
  WriteHeader(disk, h);
  {
    Phase phase(progress, "flushing");
    disk.Sync();
  }
  std::printf("%s loaded %s, %llu bytes, crc32 %s\n", disk.prefix().c_str(), name.c_str(),
              static_cast<unsigned long long>(length), Hex(crc).c_str());
}

void Pack(Disk& disk, Progress& progress) {
  Header h = ReadHeader(disk);
  if (h.entries.empty()) throw Failure(disk.prefix() + " nothing to pack, the archive directory is empty");
  for (const auto& e : h.entries) {
    Phase phase(progress, "checking " + e.name, e.length);
    if (ChecksumRegion(disk, h.primary_lba * kSector + e.offset, e.length, &phase) != e.crc)
      throw Failure(disk.prefix() + " " + e.name + " does not match its checksum; load it again");
  }
  h.sealed = true;
  h.directory_crc = DirectoryCrc(h);
  WriteHeader(disk, h);
  {
    Phase phase(progress, "flushing");
    disk.Sync();
  }
  std::printf("%s archive directory sealed, %zu file(s)\n", disk.prefix().c_str(), h.entries.size());
}

bool Info(Disk& disk, std::string* problem, Progress& progress) {
  uint8_t mbr[512];
  disk.Read(0, mbr, sizeof mbr);
  std::printf("%s %llu sectors (%s)\n", disk.prefix().c_str(), static_cast<unsigned long long>(disk.sectors()),
              Mib(disk.size_bytes()).c_str());
  auto parts = ReadPartitions(mbr);
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) std::printf("partition table: none\n");
  for (const auto& p : parts)
    std::printf("partition %d: type 0x%02x%s, sector %u, %u sectors\n", p.index + 1, p.type, p.status == 0x80 ? ", active" : "",
                p.lba, p.sectors);
  Header h = ReadHeader(disk);
  std::printf("reserved area: version %u%s%s\n", kVersion, (h.flags & kFlagZip) ? ", zip" : "",
              (h.flags & kFlagAligned) ? ", aligned" : "");
  std::printf("primary area: sector %llu, %llu sectors\n", static_cast<unsigned long long>(h.primary_lba),
              static_cast<unsigned long long>(h.primary_sectors));
  std::printf("extended area: sector %llu, %llu sectors\n", static_cast<unsigned long long>(h.extended_lba),
              static_cast<unsigned long long>(h.extended_sectors));
  std::printf("archive directory: %zu file(s), %s, %llu of %llu bytes used\n", h.entries.size(),
              h.sealed ? "sealed" : "not sealed", static_cast<unsigned long long>(h.used()),
              static_cast<unsigned long long>(h.capacity()));
  bool ok = true;
  for (const auto& e : h.entries) {
    uint32_t crc;
    {
      Phase phase(progress, "checking " + e.name, e.length);
      crc = ChecksumRegion(disk, h.primary_lba * kSector + e.offset, e.length, &phase);
    }
    bool good = crc == e.crc;
    std::printf("  %s: %llu bytes at offset %llu, crc32 %s, %s\n", e.name.c_str(), static_cast<unsigned long long>(e.length),
                static_cast<unsigned long long>(e.offset), Hex(e.crc).c_str(), good ? "ok" : ("damaged (reads " + Hex(crc) + ")").c_str());
    if (!good && ok) {
      *problem = disk.prefix() + " " + e.name + " is damaged (checksum mismatch)";
      ok = false;
    }
  }
  if (!ok) return false;
  if (h.entries.empty()) {
    *problem = disk.prefix() + " no archive is loaded";
    return false;
  }
  if (!h.sealed) {
    *problem = disk.prefix() + " the archive directory is not sealed (run pack)";
    return false;
  }
  if (DirectoryCrc(h) != h.directory_crc) {
    *problem = disk.prefix() + " the sealed archive directory is damaged";
    return false;
  }
  std::printf("archive intact\n");
  return true;
}

bool ParseSize(const std::string& text, uint64_t* bytes) {
  if (text.empty()) return false;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (1ull << 40)) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return false;
  uint64_t unit = 1;
  if (i < text.size()) {
    switch (text[i] | 0x20) {
      case 'k': unit = 1ull << 10; break;
      case 'm': unit = 1ull << 20; break;
      case 'g': unit = 1ull << 30; break;
      default: return false;
    }
    if (i + 1 != text.size()) return false;
  }
  if (value > (1ull << 41) / unit) return false;  // 2 TiB, the most a partition table addresses
  *bytes = value * unit;
  return true;
}

}  // namespace fbinst
