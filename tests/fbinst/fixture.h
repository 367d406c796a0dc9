// Shared by the disk tool's tests: running the built tool and looking at
// the sparse image files it writes.
#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/fbinst/crc32.h"
#include "tools/fbinst/disk.h"
#include "tools/fbinst/layout.h"
#include "tools/fbinst/progress.h"
#include "tools/fbinst/targets.h"

namespace fbinst_test {

// ErrLines counts newline characters, so a last line without one is not counted.
struct Result {
  int status = -1;
  std::string out, err;
  int ErrLines() const {
    int n = 0;
    for (char c : err) n += c == '\n';
    return n;
  }
};

// A file that can't be opened gives an empty string.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs args[0] by execv, with no PATH search, so it must be an absolute path, and exits 127 if the
// exec fails. stdout and stderr go to out.txt and err.txt in dir, which every call overwrites and
// reads back before it returns.
inline Result Exec(const std::vector<std::string>& args, const std::string& dir) {
  std::string out = dir + "/out.txt", err = dir + "/err.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  // -1 stands for a child that did not exit normally, for example one killed by a signal.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// Content fingerprint of a sparse file: holes and zero blocks count alike.
inline std::string Fingerprint(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "missing";
  struct stat st {};
  fstat(fd, &st);
  uint32_t crc = 0;
  std::vector<char> block(65536);
  static const std::vector<char> zero(65536, 0);
  off_t pos = 0, next_block = 0;
  // Only data extents found by SEEK_DATA and SEEK_HOLE are read, in 64 KiB blocks aligned down.
  // next_block keeps a block shared by two extents from being hashed twice. For example, with data
  // at 10000-20000 and 30000-40000, block 0 is hashed once and the second extent starts at 65536,
  // past its hole.
  while (pos < st.st_size) {
    off_t data = lseek(fd, pos, SEEK_DATA);
    // SEEK_DATA fails when no data follows pos, which ends the walk.
    if (data < 0) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    for (off_t at = std::max(data / 65536 * 65536, next_block); at < hole; at += 65536) {
      next_block = at + 65536;
      ssize_t n = pread(fd, block.data(), block.size(), at);
      if (n <= 0) break;
      // All-zero blocks are skipped, so a written block of zeros counts the same as a hole. Mixing
      // the offset into the CRC makes moved content change the result.
      if (std::memcmp(block.data(), zero.data(), static_cast<size_t>(n)) == 0) continue;
      crc = fbinst::Crc32(crc, &at, sizeof at);
      crc = fbinst::Crc32(crc, block.data(), static_cast<size_t>(n));
    }
    pos = hole;
  }
  close(fd);
  // The size is prefixed, so growing or truncating a file changes the fingerprint even when no
  // data differs.
  return std::to_string(st.st_size) + ":" + std::to_string(crc);
}

// Copies [offset, offset+length) of a sparse file into a new sparse file.
inline void Extract(const std::string& from, uint64_t offset, uint64_t length, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  // Sizing the copy first makes any range left unwritten into holes that read as zeros.
  ASSERT_EQ(ftruncate(out, static_cast<off_t>(length)), 0);
  std::vector<char> buf(1 << 20);
  off_t pos = static_cast<off_t>(offset), end = static_cast<off_t>(offset + length);
  while (pos < end) {
    off_t data = lseek(in, pos, SEEK_DATA);
    if (data < 0 || data >= end) break;
    off_t hole = std::min<off_t>(lseek(in, data, SEEK_HOLE), end);
    for (off_t at = data; at < hole;) {
      size_t n = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
      ASSERT_EQ(pread(in, buf.data(), n, at), static_cast<ssize_t>(n));
      // Each data extent is written at its offset minus the range's start, so the copy begins at
      // the range's first byte.
      ASSERT_EQ(pwrite(out, buf.data(), n, at - static_cast<off_t>(offset)), static_cast<ssize_t>(n));
      at += static_cast<off_t>(n);
    }
    pos = hole;
  }
  close(in);
  close(out);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Only the pointer to name is kept, so the name must outlive the object. The string literals
  // used do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // The old value is put back, or the variable removed if it was unset before.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A loop device over an image file, detached when the object goes. Empty
// path when none could be set up (not root, no loop support).
class LoopDevice {
 public:
  LoopDevice(const std::string& image, const std::string& dir) : dir_(dir) {
    if (geteuid() != 0) return;
    Result r = Exec({"/usr/sbin/losetup", "--find", "--show", image}, dir_);
    // losetup --show prints the node it attached, and its first line becomes the path. On failure
    // the path stays empty.
    if (r.status == 0) path_ = r.out.substr(0, r.out.find('\n'));
  }
  ~LoopDevice() {
    if (!path_.empty()) Exec({"/usr/sbin/losetup", "-d", path_}, dir_);
  }
  // Puts another image behind the same device node.
  bool Swap(const std::string& image) {
    if (Exec({"/usr/sbin/losetup", "-d", path_}, dir_).status != 0) return false;
    if (Exec({"/usr/sbin/losetup", path_, image}, dir_).status == 0) return true;
    // When reattaching fails, the path is cleared so the destructor does not detach a node this
    // object no longer holds.
    path_.clear();
    return false;
  }
  const std::string& path() const { return path_; }
  // The part after the last slash, as in "/dev/loop3" to "loop3", is the name used under
  // /sys/block.
  std::string name() const { return path_.substr(path_.rfind('/') + 1); }

 private:
  std::string dir_, path_;
};

// Sectors the block layer has completed writing to a disk.
inline uint64_t SectorsWritten(const std::string& name) {
  std::ifstream in("/sys/block/" + name + "/stat");
  uint64_t field[7] = {};
  for (auto& f : field) in >> f;
  // In the block layer's stat file the seventh field counts 512-byte sectors written.
  return field[6];
}

inline void WriteScript(const std::string& path, const std::string& body) {
  // The #!/bin/sh line and mode 0755 let execv and the tool run the script directly.
  std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// start and size are in 512-byte sectors, and type is sfdisk's hex text, such as "c".
struct SfdiskPart {
  int number = 0;
  uint64_t start = 0, size = 0;
  std::string type;
};

class FbinstTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder. TAMSEL_DRIVES and TAMSEL_FBINST_STATE point every run
  // of the tool there, and G: (2 GiB, removable) and H: (80 MiB, fixed) start as empty sparse
  // images.
  void SetUp() override {
    char pattern[] = "/tmp/fbinst-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tool_ = std::string(TAMSEL_BIN_DIR) + "/fbinst";
    table_ = dir_ + "/drives.txt";
    setenv("TAMSEL_DRIVES", table_.c_str(), 1);
    setenv("TAMSEL_FBINST_STATE", (dir_ + "/state").c_str(), 1);
    unsetenv("LANGUAGE");  // the tool's own English messages
    g_ = dir_ + "/g.img";
    h_ = dir_ + "/h.img";
    MakeImage(g_, 2ull << 30);
    MakeImage(h_, 80ull << 20);
    WriteTable("G: removable " + g_ + "\nH: fixed " + h_ + "\n");
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    // Loop devices over these images must be detached before this point, as DeviceRead's TearDown
    // does.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  static void MakeImage(const std::string& path, uint64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate on an empty file leaves it all hole, so even the 2 GiB image uses no disk space
    // until written.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
  }
  void WriteTable(const std::string& text) {
    // Each call replaces the whole drive table, one "drive kind path" line per drive.
    std::ofstream(table_, std::ios::trunc) << text;
  }
  void WriteRandom(const std::string& path, size_t size) {
    std::vector<char> data(size);
    // A fixed seed and the top byte of each step of the generator give the same bytes on every
    // run.
    uint32_t x = 12345;
    for (auto& c : data) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(size));
  }

  // A data archive: an ISO 9660 image holding the boot menu and a file of
  // filler random bytes, extended with zeros to size bytes when size is set.
  void WriteArchive(const std::string& path, size_t filler, uint64_t size = 0) {
    std::string tree = dir_ + "/archive-tree";
    // The tree is removed first so that a filler.bin from an earlier call doesn't end up in an
    // archive asked for without one.
    std::system(("rm -rf '" + tree + "'").c_str());
    ASSERT_EQ(std::system(("mkdir -p '" + tree + "/boot/grub'").c_str()), 0);
    std::ofstream(tree + "/boot/grub/grub.cfg") << "set timeout=1\nmenuentry halt { halt }\n";
    if (filler) WriteRandom(tree + "/filler.bin", filler);
    Result r = Exec({"/usr/bin/xorriso", "-as", "mkisofs", "-R", "-J", "-no-pad", "-o", path, tree}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (size) {
      // The padded size must not be smaller than the ISO xorriso produced, and truncate adds the
      // rest as zeros.
      ASSERT_LE(static_cast<uint64_t>(st.st_size), size);
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    }
  }

  // Sector lba of an image.
  std::string ReadSector(const std::string& image, uint64_t lba) {
    std::string sector(512, '\0');
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba * 512));
    // Reading past the image's end leaves the rest of the sector as zeros.
    in.read(sector.data(), 512);
    return sector;
  }

  Result Tool(std::vector<std::string> args) {
    args.insert(args.begin(), tool_);
    return Exec(args, dir_);
  }

  // The partitions sfdisk sees; none when it finds no table.
  std::vector<SfdiskPart> Sfdisk(const std::string& image) {
    Result r = Exec({"/usr/sbin/sfdisk", "-d", image}, dir_);
    std::vector<SfdiskPart> parts;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      // Partition lines in the dump start with the image path, then the number, " : " and fields
      // like start=, size= and type=. Header lines fail the check below and are skipped.
      auto colon = line.find(" : ");
      if (line.rfind(image, 0) != 0 || colon == std::string::npos) continue;
      SfdiskPart p;
      p.number = std::atoi(line.substr(image.size(), colon - image.size()).c_str());
      std::sscanf(line.c_str() + line.find("start=") + 6, "%llu", reinterpret_cast<unsigned long long*>(&p.start));
      std::sscanf(line.c_str() + line.find("size=") + 5, "%llu", reinterpret_cast<unsigned long long*>(&p.size));
      auto t = line.find("type=") + 5;
      // The type ends at the next comma or space.
      p.type = line.substr(t, line.find_first_of(", ", t) - t);
      parts.push_back(p);
    }
    return parts;
  }

  // fsck.fat -n on a copy of the partition region.
  void ExpectFsckClean(const std::string& image, const SfdiskPart& p) {
    std::string copy = dir_ + "/part.img";
    // fsck.fat -n runs on a copy of just the partition's region, and the copy is deleted
    // afterwards.
    Extract(image, p.start * 512, p.size * 512, copy);
    Result r = Exec({"/usr/sbin/fsck.fat", "-n", copy}, dir_);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    unlink(copy.c_str());
  }

  // Runs format, clear, load and pack in that order, each needing exit status 0 and empty stderr.
  // When the target is not H:, H:'s fingerprint must stay the same across every step.
  void Make(const std::string& target, bool zip, const std::string& data) {
    std::vector<std::string> format = {target, "format", "--extended", "27m", "--force"};
    if (zip) format.push_back("--zip");
    for (const char* a : {"--fat32", "--align", "--primary", "14m"}) format.push_back(a);
    for (const auto& args : std::vector<std::vector<std::string>>{format, {target, "clear"}, {target, "load", data}, {target, "pack"}}) {
      std::string before = Fingerprint(h_);
      Result r = Tool(args);
      ASSERT_EQ(r.status, 0) << args[1] << ": " << r.err;
      EXPECT_EQ(r.err, "");
      if (target != "H:") {
        EXPECT_EQ(Fingerprint(h_), before) << "H: changed during " << args[1];
      }
    }
  }

  void PatchByte(const std::string& image, uint64_t offset) {
    int fd = open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char c = 0;
    ASSERT_EQ(pread(fd, &c, 1, static_cast<off_t>(offset)), 1);
    // XOR with 0x5A always changes the byte. fsync pushes it to the file, not through any device
    // opened over it.
    c ^= 0x5A;
    ASSERT_EQ(pwrite(fd, &c, 1, static_cast<off_t>(offset)), 1);
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
  }

  std::string dir_, tool_, table_, g_, h_;
};

}  // namespace fbinst_test
