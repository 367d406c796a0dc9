// Runs the built fbinst on sparse image files listed in a drive table.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/fbinst/crc32.h"
#include "tools/fbinst/layout.h"

namespace {

struct Result {
  int status = -1;
  std::string out, err;
  int ErrLines() const {
    int n = 0;
    for (char c : err) n += c == '\n';
    return n;
  }
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result Exec(const std::vector<std::string>& args, const std::string& dir) {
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
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// Content fingerprint of a sparse file: holes and zero blocks count alike.
std::string Fingerprint(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "missing";
  struct stat st {};
  fstat(fd, &st);
  uint32_t crc = 0;
  std::vector<char> block(65536);
  static const std::vector<char> zero(65536, 0);
  off_t pos = 0, next_block = 0;
  while (pos < st.st_size) {
    off_t data = lseek(fd, pos, SEEK_DATA);
    if (data < 0) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    for (off_t at = std::max(data / 65536 * 65536, next_block); at < hole; at += 65536) {
      next_block = at + 65536;
      ssize_t n = pread(fd, block.data(), block.size(), at);
      if (n <= 0) break;
      if (std::memcmp(block.data(), zero.data(), static_cast<size_t>(n)) == 0) continue;
      crc = fbinst::Crc32(crc, &at, sizeof at);
      crc = fbinst::Crc32(crc, block.data(), static_cast<size_t>(n));
    }
    pos = hole;
  }
  close(fd);
  return std::to_string(st.st_size) + ":" + std::to_string(crc);
}

// Copies [offset, offset+length) of a sparse file into a new sparse file.
void Extract(const std::string& from, uint64_t offset, uint64_t length, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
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
      ASSERT_EQ(pwrite(out, buf.data(), n, at - static_cast<off_t>(offset)), static_cast<ssize_t>(n));
      at += static_cast<off_t>(n);
    }
    pos = hole;
  }
  close(in);
  close(out);
}

struct SfdiskPart {
  int number = 0;
  uint64_t start = 0, size = 0;
  std::string type;
};

class FbinstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fbinst-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tool_ = std::string(TAMSEL_BIN_DIR) + "/fbinst";
    table_ = dir_ + "/drives.txt";
    setenv("TAMSEL_DRIVES", table_.c_str(), 1);
    setenv("TAMSEL_FBINST_STATE", (dir_ + "/state").c_str(), 1);
    g_ = dir_ + "/g.img";
    h_ = dir_ + "/h.img";
    MakeImage(g_, 2ull << 30);
    MakeImage(h_, 80ull << 20);
    WriteTable("G: removable " + g_ + "\nH: fixed " + h_ + "\n");
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  static void MakeImage(const std::string& path, uint64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
  }
  void WriteTable(const std::string& text) {
    std::ofstream(table_, std::ios::trunc) << text;
  }
  void WriteRandom(const std::string& path, size_t size) {
    std::vector<char> data(size);
    uint32_t x = 12345;
    for (auto& c : data) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(size));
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
      auto colon = line.find(" : ");
      if (line.rfind(image, 0) != 0 || colon == std::string::npos) continue;
      SfdiskPart p;
      p.number = std::atoi(line.substr(image.size(), colon - image.size()).c_str());
      std::sscanf(line.c_str() + line.find("start=") + 6, "%llu", reinterpret_cast<unsigned long long*>(&p.start));
      std::sscanf(line.c_str() + line.find("size=") + 5, "%llu", reinterpret_cast<unsigned long long*>(&p.size));
      auto t = line.find("type=") + 5;
      p.type = line.substr(t, line.find_first_of(", ", t) - t);
      parts.push_back(p);
    }
    return parts;
  }

  // fsck.fat -n on a copy of the partition region.
  void ExpectFsckClean(const std::string& image, const SfdiskPart& p) {
    std::string copy = dir_ + "/part.img";
    Extract(image, p.start * 512, p.size * 512, copy);
    Result r = Exec({"/usr/sbin/fsck.fat", "-n", copy}, dir_);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    unlink(copy.c_str());
  }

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
    c ^= 0x5A;
    ASSERT_EQ(pwrite(fd, &c, 1, static_cast<off_t>(offset)), 1);
    close(fd);
  }

  std::string dir_, tool_, table_, g_, h_;
};

TEST_F(FbinstTest, MakeLeavesAlignedFat32AndVerifiableArchive) {
  std::string data = dir_ + "/data.fba";
  WriteRandom(data, 3 << 20);
  Make("G:", false, data);

  auto parts = Sfdisk(g_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].number, 1);
  EXPECT_EQ(parts[0].type, "c");
  EXPECT_GE(parts[0].start * 512, 41ull << 20);
  EXPECT_EQ(parts[0].start % 2048, 0u);
  EXPECT_EQ(parts[0].start + parts[0].size, (2ull << 30) / 512);
  ExpectFsckClean(g_, parts[0]);

  Result info = Tool({"G:", "info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("archive intact"), std::string::npos) << info.out;

  // The archive starts in the primary area at sector 64.
  PatchByte(g_, 64 * 512 + 1234567);
  info = Tool({"G:", "info"});
  EXPECT_NE(info.status, 0);
  EXPECT_EQ(info.ErrLines(), 1);
  EXPECT_NE(info.err.find("damaged"), std::string::npos) << info.err;
}

TEST_F(FbinstTest, ZipModeUsesFourthEntryWith64HeadsAnd32Sectors) {
  std::string z = dir_ + "/z.img";
  MakeImage(z, 512ull << 20);  // 256 cylinders: every CHS value is exact
  WriteTable("G: removable " + g_ + "\nH: fixed " + h_ + "\nZ: removable " + z + "\n");
  std::string data = dir_ + "/data.fba";
  WriteRandom(data, 1 << 20);
  Make("Z:", true, data);

  std::string mbr(512, '\0');
  std::ifstream(z, std::ios::binary).read(mbr.data(), 512);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mbr.substr(446 + 16 * i, 16), std::string(16, '\0')) << "entry " << i + 1;
  const auto* e = reinterpret_cast<const unsigned char*>(mbr.data()) + 446 + 48;
  EXPECT_EQ(e[4], 0x0C);
  uint32_t lba = e[8] | (e[9] << 8) | (e[10] << 16) | (static_cast<uint32_t>(e[11]) << 24);
  uint32_t count = e[12] | (e[13] << 8) | (e[14] << 16) | (static_cast<uint32_t>(e[15]) << 24);
  auto chs_lba = [](const unsigned char* chs) {
    uint32_t head = chs[0], sector = chs[1] & 0x3F, cylinder = chs[2] | ((chs[1] & 0xC0) << 2);
    return (cylinder * 64 + head) * 32 + sector - 1;
  };
  EXPECT_EQ(chs_lba(e + 1), lba);
  EXPECT_EQ(chs_lba(e + 5), lba + count - 1);
  EXPECT_EQ(lba + count, (512u << 20) / 512);

  auto parts = Sfdisk(z);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].number, 4);
  ExpectFsckClean(z, parts[0]);
  EXPECT_EQ(Tool({"Z:", "info"}).status, 0);
}

TEST_F(FbinstTest, RestoreGivesPlainDiskWithoutReservedArea) {
  std::string data = dir_ + "/data.fba";
  WriteRandom(data, 1 << 20);
  Make("G:", false, data);
  std::string before = Fingerprint(h_);
  Result r = Tool({"G:", "format", "--raw", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Fingerprint(h_), before);

  auto parts = Sfdisk(g_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, "c");
  EXPECT_EQ(parts[0].start, 2048u);
  EXPECT_EQ(parts[0].start + parts[0].size, (2ull << 30) / 512);
  ExpectFsckClean(g_, parts[0]);

  std::string head(4 << 20, '\0');
  std::ifstream(g_, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head.find("TAMSELRA"), std::string::npos);
  Result info = Tool({"G:", "info"});
  EXPECT_NE(info.status, 0);
  EXPECT_EQ(info.ErrLines(), 1);
  EXPECT_NE(info.err.find("no Tamsel reserved area"), std::string::npos) << info.err;
}

TEST_F(FbinstTest, RefusalsWriteNothing) {
  std::string data = dir_ + "/data.fba";
  WriteRandom(data, 1 << 20);
  Make("G:", false, data);
  std::string tiny = dir_ + "/t.img";
  MakeImage(tiny, 40ull << 20);
  WriteTable("G: removable " + g_ + "\nH: fixed " + h_ + "\nT: removable " + tiny + "\nC: cdrom " + h_ + "\n");
  std::string g_before = Fingerprint(g_), h_before = Fingerprint(h_), t_before = Fingerprint(tiny);

  const std::vector<std::vector<std::string>> cases = {
      {},
      {"G:"},
      {"G:", "frobnicate"},
      {"GG:", "clear"},
      {"G", "clear"},
      {"-l", "G:"},
      {"G:", "format", "--primary"},
      {"G:", "format", "--force", "--primary", "14x"},
      {"G:", "format", "--force", "--primary", "m"},
      {"G:", "format", "--force", "--extended", "99999999g"},
      {"G:", "format", "--force", "--bogus"},
      {"G:", "format", "--raw", "--force", "--zip"},
      {"G:", "format", "--raw", "--force", "--primary", "1m"},
      {"G:", "format", "--extended", "27m", "--primary", "14m"},  // holds partitions, no --force
      {"G:", "load"},
      {"G:", "load", data, data},
      {"G:", "load", dir_ + "/missing.fba"},
      {"G:", "load", dir_},
      {"G:", "load", data},  // the directory is sealed
      {"G:", "clear", "now"},
      {"G:", "info", "-v"},
      {"Q:", "clear"},
      {"C:", "format", "--force"},
      {"(hd7)", "clear"},
      {"T:", "format", "--force", "--primary", "14m", "--extended", "27m"},  // too small
      {"T:", "clear"},
      {"H:", "pack"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    Result r = Tool(args);
    EXPECT_NE(r.status, 0) << shown;
    EXPECT_EQ(r.ErrLines(), 1) << shown << ": " << r.err;
    EXPECT_EQ(r.err.rfind("fbinst: ", 0), 0u) << shown << ": " << r.err;
  }
  EXPECT_EQ(Fingerprint(g_), g_before);
  EXPECT_EQ(Fingerprint(h_), h_before);
  EXPECT_EQ(Fingerprint(tiny), t_before);
}

TEST_F(FbinstTest, ArchiveMustFitReservedArea) {
  ASSERT_EQ(Tool({"H:", "format", "--primary", "1m", "--extended", "1m"}).status, 0);
  ASSERT_EQ(Tool({"H:", "clear"}).status, 0);
  std::string big = dir_ + "/big.fba", exact = dir_ + "/exact.fba";
  WriteRandom(big, (2 << 20) + 1);
  WriteRandom(exact, 2 << 20);
  std::string before = Fingerprint(h_);
  Result r = Tool({"H:", "load", big});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("does not fit"), std::string::npos) << r.err;
  EXPECT_EQ(Fingerprint(h_), before);

  // Exactly the reserved area's size fits, across primary and extended areas.
  ASSERT_EQ(Tool({"H:", "load", exact}).status, 0);
  ASSERT_EQ(Tool({"H:", "pack"}).status, 0);
  EXPECT_EQ(Tool({"H:", "info"}).status, 0);
  // A byte in the extended area belongs to the archive too.
  PatchByte(h_, (64 + 2048) * 512 + 77);
  EXPECT_NE(Tool({"H:", "info"}).status, 0);
}

TEST_F(FbinstTest, InfoNeedsSealedDirectory) {
  std::string data = dir_ + "/data.fba";
  WriteRandom(data, 100000);
  ASSERT_EQ(Tool({"H:", "format", "--primary", "1m"}).status, 0);
  Result r = Tool({"H:", "info"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no archive"), std::string::npos) << r.err;
  ASSERT_EQ(Tool({"H:", "load", data}).status, 0);
  r = Tool({"H:", "info"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("not sealed"), std::string::npos) << r.err;
  ASSERT_EQ(Tool({"H:", "pack"}).status, 0);
  EXPECT_EQ(Tool({"H:", "info"}).status, 0);
  ASSERT_EQ(Tool({"H:", "clear"}).status, 0);
  EXPECT_NE(Tool({"H:", "info"}).status, 0);
}

TEST_F(FbinstTest, ListingNamesDisksAndPinsTheirIdentity) {
  WriteTable("G: fixed " + g_ + "\nH: removable " + h_ + "\nE: cdrom " + h_ + "\n");
  Result r = Tool({"-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 7), "(hd" + std::to_string(i) + "): ");
  // Removable disks come first.
  EXPECT_NE(lines[0].find("80MB removable"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("2048MB fixed"), std::string::npos) << lines[1];

  ASSERT_EQ(Tool({"(hd0)", "format", "--primary", "1m"}).status, 0);
  EXPECT_EQ(Sfdisk(h_).size(), 1u);
  EXPECT_EQ(Sfdisk(g_).size(), 0u);

  // Another disk now sits where (hd1) was listed.
  std::string other = dir_ + "/o.img";
  MakeImage(other, 100ull << 20);
  WriteTable("G: fixed " + other + "\nH: removable " + h_ + "\n");
  std::string before = Fingerprint(other);
  r = Tool({"(hd1)", "format", "--force"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.ErrLines(), 1);
  EXPECT_EQ(Fingerprint(other), before);
  // Gone from the table altogether.
  WriteTable("H: removable " + h_ + "\n");
  EXPECT_NE(Tool({"(hd1)", "clear"}).status, 0);
}

TEST_F(FbinstTest, MountedDiskIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
  ASSERT_EQ(Tool({"H:", "format", "--primary", "1m"}).status, 0);
  // A loop device over part of the image, holding a mounted file system.
  Result loop = Exec({"/usr/sbin/losetup", "--find", "--show", "--offset", std::to_string(40 << 20), "--sizelimit",
                      std::to_string(16 << 20), h_},
                     dir_);
  if (loop.status != 0) GTEST_SKIP() << "no loop device: " << loop.err;
  std::string dev = loop.out.substr(0, loop.out.find('\n'));
  std::string mnt = dir_ + "/mnt";
  mkdir(mnt.c_str(), 0700);
  bool mounted = Exec({"/usr/sbin/mkfs.ext2", "-q", "-F", dev}, dir_).status == 0 &&
                 mount(dev.c_str(), mnt.c_str(), "ext2", MS_RDONLY, nullptr) == 0;
  if (mounted) {
    sync();  // the new file system reaches the image through the loop device's cache
    std::string before = Fingerprint(h_);
    const std::vector<std::vector<std::string>> cases = {
        {"H:", "clear"}, {"H:", "format", "--raw", "--force"}, {"H:", "load", table_}, {"H:", "pack"}};
    for (const auto& args : cases) {
      Result r = Tool(args);
      EXPECT_NE(r.status, 0) << args[1];
      EXPECT_EQ(r.ErrLines(), 1) << r.err;
      EXPECT_NE(r.err.find("mounted"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Fingerprint(h_), before);
    // Reading is still allowed.
    EXPECT_NE(Tool({"H:", "info"}).err.find("no archive"), std::string::npos);
    umount(mnt.c_str());
  }
  Exec({"/usr/sbin/losetup", "-d", dev}, dir_);
  if (!mounted) GTEST_SKIP() << "could not make and mount a file system on " << dev;
}

TEST(FbinstLayout, ParsesSizes) {
  const struct {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {{"14m", true, 14ull << 20}, {"27M", true, 27ull << 20}, {"0m", true, 0}, {"512k", true, 512 << 10},
               {"2g", true, 2ull << 30},   {"4096", true, 4096},       {"", false, 0},   {"m", false, 0},
               {"14mb", false, 0},         {"-1m", false, 0},          {"1.5m", false, 0}, {"3000g", false, 0}};
  for (const auto& c : cases) {
    uint64_t bytes = 99;
    EXPECT_EQ(fbinst::ParseSize(c.text, &bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST(FbinstLayout, HeaderRejectsDamage) {
  fbinst::Header h;
  h.primary_lba = 64;
  h.primary_sectors = 100;
  h.extended_lba = 164;
  h.extended_sectors = 10;
  h.partition_lba = 2048;
  h.entries.push_back({"data.fba", 0, 1000, 0x12345678});
  uint8_t block[512];
  fbinst::EncodeHeader(h, block);
  std::string why;
  auto back = fbinst::DecodeHeader(block, &why);
  ASSERT_TRUE(back.has_value()) << why;
  EXPECT_EQ(back->entries.at(0).name, "data.fba");
  EXPECT_EQ(back->entries.at(0).length, 1000u);
  block[300] ^= 1;
  EXPECT_FALSE(fbinst::DecodeHeader(block, &why).has_value());
  // An entry reaching past the areas is refused even with a valid checksum.
  h.entries[0].length = 111 * 512;
  fbinst::EncodeHeader(h, block);
  EXPECT_FALSE(fbinst::DecodeHeader(block, &why).has_value());
}

TEST(FbinstLayout, SmallestDiskPlansMinimalFat32) {
  fbinst::FormatOptions raw;
  raw.raw = true;
  EXPECT_THROW(fbinst::MakePlan(2048 + fbinst::kMinFat32Sectors - 1, raw, "X:"), fbinst::Failure);
  auto plan = fbinst::MakePlan(2048 + fbinst::kMinFat32Sectors, raw, "X:");
  EXPECT_EQ(plan.partition_lba, 2048u);
  EXPECT_EQ(plan.cluster_sectors, 1u);
}

}  // namespace
