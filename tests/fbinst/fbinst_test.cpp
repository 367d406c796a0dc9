// Runs the built fbinst on sparse image files listed in a drive table.
#include "tests/fbinst/fixture.h"

namespace {

using namespace fbinst_test;

TEST_F(FbinstTest, MakeLeavesAlignedFat32AndVerifiableArchive) {
  std::string data = dir_ + "/data.fba";
  WriteArchive(data, 3 << 20);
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
  WriteArchive(data, 1 << 20);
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
  WriteArchive(data, 1 << 20);
  Make("G:", false, data);
  // Where the old layout's file system starts (header offset 56).
  uint64_t old_start = 0;
  std::string header(512, '\0');
  std::ifstream(g_, std::ios::binary).seekg(512).read(header.data(), 512);
  for (int i = 7; i >= 0; --i) old_start = old_start << 8 | static_cast<unsigned char>(header[56 + i]);
  auto old_boot = [&] {
    std::string sectors(32 * 512, '\0');
    std::ifstream in(g_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(old_start * 512));
    in.read(sectors.data(), static_cast<std::streamsize>(sectors.size()));
    return sectors;
  };
  ASSERT_EQ(old_boot().substr(510, 2), "\x55\xAA");
  std::string before = Fingerprint(h_);
  Result r = Tool({"G:", "format", "--raw", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Fingerprint(h_), before);
  // The old boot sectors, now in the new file system's free space, are gone.
  EXPECT_EQ(old_boot(), std::string(32 * 512, '\0'));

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

// A stick that held an installer image written over it whole: its ISO 9660
// volume and its GPT (both headers and the protective MBR) must not stay
// beside the new table, where the desktop would show the old volume.
TEST_F(FbinstTest, FormatErasesSignaturesOfAnEarlierUse) {
  std::string installer = dir_ + "/installer.iso";
  WriteArchive(installer, 64 << 10);
  auto signatures = [&] {
    Result r = Exec({"/usr/sbin/wipefs", "--no-act", "--noheadings", "--output", "TYPE,OFFSET", g_}, dir_);
    std::istringstream in(r.out);
    std::string type, offset, all;
    while (in >> type >> offset) all += (all.empty() ? "" : " ") + type + "@" + offset;
    return all;
  };
  const std::vector<std::string> make = {"G:", "format", "--extended", "27m", "--force", "--fat32", "--align", "--primary", "14m"};
  const std::vector<std::string> restore = {"G:", "format", "--raw", "--force"};
  for (const auto& format : {make, restore}) {
    SCOPED_TRACE(format[2]);
    MakeImage(g_, 2ull << 30);
    ASSERT_EQ(std::system(("dd if='" + installer + "' of='" + g_ + "' conv=notrunc status=none && "
                           "echo 'label: gpt' | /usr/sbin/sfdisk -q '" + g_ + "' 2>/dev/null").c_str()), 0);
    std::string before = signatures();
    ASSERT_NE(before.find("iso9660@0x8001"), std::string::npos) << before;
    ASSERT_NE(before.find("gpt@0x7ffffe00"), std::string::npos) << before;
    Result r = Tool(format);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(signatures(), "dos@0x1fe");
    auto parts = Sfdisk(g_);
    ASSERT_EQ(parts.size(), 1u);
    ExpectFsckClean(g_, parts[0]);
  }
}

TEST_F(FbinstTest, RefusalsWriteNothing) {
  std::string data = dir_ + "/data.fba";
  WriteArchive(data, 1 << 20);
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

TEST_F(FbinstTest, ArchiveAndBootLoaderMustFitReservedArea) {
  ASSERT_EQ(Tool({"H:", "format", "--primary", "1m", "--extended", "1m"}).status, 0);
  ASSERT_EQ(Tool({"H:", "clear"}).status, 0);
  std::string big = dir_ + "/big.fba", exact = dir_ + "/exact.fba", fits = dir_ + "/fits.fba";
  WriteArchive(big, 1 << 20, (2 << 20) + 1);
  WriteArchive(exact, 1 << 20, 2 << 20);
  WriteArchive(fits, 1 << 20, 1536 << 10);
  std::string before = Fingerprint(h_);
  Result r = Tool({"H:", "load", big});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("does not fit"), std::string::npos) << r.err;
  EXPECT_EQ(Fingerprint(h_), before);

  // Exactly the reserved area's size loads, across primary and extended
  // areas, but leaves no room for the boot loader: pack writes nothing.
  ASSERT_EQ(Tool({"H:", "load", exact}).status, 0);
  before = Fingerprint(h_);
  r = Tool({"H:", "pack"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.ErrLines(), 1);
  EXPECT_NE(r.err.find("no room for the boot loader"), std::string::npos) << r.err;
  EXPECT_EQ(Fingerprint(h_), before);

  ASSERT_EQ(Tool({"H:", "clear"}).status, 0);
  ASSERT_EQ(Tool({"H:", "load", fits}).status, 0);
  ASSERT_EQ(Tool({"H:", "pack"}).status, 0);
  EXPECT_EQ(Tool({"H:", "info"}).status, 0);
  // A byte in the extended area belongs to the archive too.
  PatchByte(h_, (64 + 2048) * 512 + 77);
  EXPECT_NE(Tool({"H:", "info"}).status, 0);
}

TEST_F(FbinstTest, InfoNeedsSealedDirectory) {
  std::string data = dir_ + "/data.fba";
  WriteArchive(data, 100000);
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

TEST_F(FbinstTest, MountedLoopOfTheImageIsUnmounted) {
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
    Result r = Tool({"H:", "clear"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(umount(mnt.c_str()), 0) << "still mounted";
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(FbinstTest, ListedNumbersSurviveAddedDisks) {
  ASSERT_EQ(Tool({"-l"}).status, 0);  // (hd0) G:, (hd1) H:
  std::string added = dir_ + "/a.img", copy = dir_ + "/a-copy.img";
  MakeImage(added, 100ull << 20);
  MakeImage(copy, 100ull << 20);
  // A removable disk on A: now sorts first.
  WriteTable("A: removable " + added + "\nG: removable " + g_ + "\nH: fixed " + h_ + "\n");

  Result r = Tool({"(hd1)", "format", "--primary", "1m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sfdisk(h_).size(), 1u);
  r = Tool({"(hd0)", "info"});
  EXPECT_NE(r.err.find("no Tamsel reserved area"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("(2048 MiB)"), std::string::npos) << "(hd0) is still G:\n" << r.out;
  EXPECT_EQ(Exec({"/usr/bin/cmp", added, copy}, dir_).status, 0) << "the added disk was written";
  EXPECT_EQ(Sfdisk(g_).size(), 0u);

  // A fresh listing numbers the disks anew.
  r = Tool({"-l"});
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find("(hd0): 100MB removable " + added), std::string::npos) << lines[0];
}

TEST_F(FbinstTest, ReplacedImageFileIsRefused) {
  ASSERT_EQ(Tool({"-l"}).status, 0);
  // Another file of the same size takes H:'s place between listing and job.
  std::string other = dir_ + "/o.img";
  MakeImage(other, 80ull << 20);
  ASSERT_EQ(rename(other.c_str(), h_.c_str()), 0);
  std::string before = Fingerprint(h_);
  for (const auto& args : std::vector<std::vector<std::string>>{{"(hd1)", "format", "--force"}, {"(hd1)", "info"}}) {
    Result r = Tool(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find("not the disk that was listed"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Fingerprint(h_), before);
}

TEST_F(FbinstTest, SwappedLoopDeviceIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
  std::string a = dir_ + "/la.img", b = dir_ + "/lb.img";
  MakeImage(a, 64ull << 20);
  MakeImage(b, 64ull << 20);
  LoopDevice loop(a, dir_);
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  WriteTable("S: removable " + loop.path() + "\n");
  ASSERT_EQ(Tool({"-l"}).status, 0);
  // The listed disk itself is accepted.
  Result r = Tool({"(hd0)", "format", "--primary", "1m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sfdisk(a).size(), 1u);

  // Same device node, same size, another disk behind it.
  if (!loop.Swap(b)) GTEST_SKIP() << "the loop device was taken before it could be set up again";
  std::string before = Fingerprint(b);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"(hd0)", "format", "--force"}, {"(hd0)", "clear"}, {"(hd0)", "info"}}) {
    r = Tool(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find("not the disk that was listed"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Fingerprint(b), before);
}

TEST(FbinstDisk, RefusesAnotherDiskThanTheOneLookedUp) {
  char pattern[] = "/tmp/fbinst-disk.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern, a = dir + "/a.img", b = dir + "/b.img";
  for (const auto& path : {a, b}) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    close(fd);
  }
  std::string id_a = fbinst::IdentityOfPath(a), id_b = fbinst::IdentityOfPath(b);
  EXPECT_FALSE(id_a.empty());
  EXPECT_NE(id_a, id_b);
  {
    fbinst::Disk disk(a, "G:", true);
    EXPECT_THROW(disk.ExpectIdentity(id_b), fbinst::Failure);
    EXPECT_THROW(disk.Write(0, "x", 1), fbinst::Failure);  // checked again before the first write
    EXPECT_EQ(disk.bytes_written(), 0u);
  }
  {
    fbinst::Disk disk(a, "G:", true);
    disk.ExpectIdentity(id_a);
    disk.Write(0, "x", 1);
    EXPECT_EQ(disk.bytes_written(), 1u);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(FbinstDisk, BlockDeviceWritesReachTheDeviceBeforeTheFlush) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
  char pattern[] = "/tmp/fbinst-disk.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern, image = dir + "/l.img";
  int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
  close(fd);
  {
    LoopDevice loop(image, dir);
    if (loop.path().empty()) GTEST_SKIP() << "no loop device";
    fbinst::Disk disk(loop.path(), "S:", true);
    uint64_t before = SectorsWritten(loop.name());
    std::vector<char> chunk(4 << 20, 'x');
    for (int i = 0; i < 3; ++i) disk.Write(static_cast<uint64_t>(i) * chunk.size(), chunk.data(), chunk.size());
    // Without a flush, at least all but the last chunk have reached the device.
    EXPECT_GE(SectorsWritten(loop.name()) - before, 2 * chunk.size() / 512);
    disk.Sync();
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(FbinstTest, SlowStepsReportProgress) {
  // mkfs.fat that takes two seconds.
  std::string slow = dir_ + "/slow-mkfs";
  WriteScript(slow, "sleep 2\nexec /usr/sbin/mkfs.fat \"$@\"\n");
  ScopedEnv env("TAMSEL_MKFS_FAT", slow);
  Result r = Tool({"H:", "format", "--primary", "1m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // At least one line while mkfs.fat runs: "H: making the file system: N s".
  size_t at = r.out.find("H: making the file system: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string rest = r.out.substr(at + 27, r.out.find('\n', at) - at - 27);
  EXPECT_TRUE(rest.size() >= 3 && rest.substr(rest.size() - 2) == " s" && std::isdigit(static_cast<unsigned char>(rest[0])))
      << r.out;
  EXPECT_NE(r.out.find("H: formatted"), std::string::npos) << r.out;
}

TEST(FbinstProgress, PrintsOncePerSecondAfterTheFirstSecond) {
  enum Op { kBegin, kAdvance, kTick, kEnd, kAbandon };
  struct Step {
    int ms;
    Op op;
    std::string phase = {};
    uint64_t n = 0;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string expected;
  } cases[] = {
      {"a step under a second prints nothing",
       {{0, kBegin, "loading a", 100}, {500, kAdvance, "", 60}, {900, kTick}, {950, kEnd}},
       ""},
      {"percent once a second, 100% only once",
       {{0, kBegin, "checking a", 200},
        {1000, kAdvance, "", 80},
        {1000, kTick},
        {1500, kTick},
        {2000, kAdvance, "", 200},
        {2000, kTick},
        {2100, kEnd}},
       "G: checking a: 40%\nG: checking a: 100%\n"},
      {"ending below 100% adds the 100% line",
       {{0, kBegin, "loading a", 100}, {1200, kAdvance, "", 50}, {1200, kTick}, {1300, kAdvance, "", 100}, {1300, kEnd}},
       "G: loading a: 50%\nG: loading a: 100%\n"},
      {"a failed step gets no 100%",
       {{0, kBegin, "loading a", 100}, {1200, kAdvance, "", 50}, {1200, kTick}, {1300, kAbandon}},
       "G: loading a: 50%\n"},
      {"a step without a size shows seconds",
       {{0, kBegin, "flushing"}, {1000, kTick}, {1900, kTick}, {2100, kTick}, {2200, kEnd}},
       "G: flushing: 1 s\nG: flushing: 2 s\n"},
      {"a new step starts its own second",
       {{0, kBegin, "making the file system"}, {900, kBegin, "writing the file system", 10}, {1500, kTick},
        {1900, kTick}, {2000, kEnd}},
       "G: writing the file system: 0%\nG: writing the file system: 100%\n"},
  };
  for (const auto& c : cases) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    auto now = fbinst::Progress::Clock::time_point{};
    {
      fbinst::Progress progress("G:", out, false, [&] { return now; });
      for (const auto& s : c.steps) {
        now = fbinst::Progress::Clock::time_point{} + std::chrono::milliseconds(s.ms);
        switch (s.op) {
          case kBegin: progress.Begin(s.phase, s.n); break;
          case kAdvance: progress.Advance(s.n); break;
          case kTick: progress.Tick(); break;
          case kEnd: progress.End(); break;
          case kAbandon: progress.End(false); break;
        }
      }
    }
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), c.expected) << c.name;
    std::free(buffer);
  }
}

TEST_F(FbinstTest, MkfsFailureShowsItsLastLine) {
  std::string failing = dir_ + "/failing-mkfs";
  WriteScript(failing, "echo 'mkfs.fat 4.2'\necho 'writing the FAT' >&2\necho 'Disk full: no room left' >&2\nexit 1\n");
  ScopedEnv env("TAMSEL_MKFS_FAT", failing);
  std::string before = Fingerprint(h_);
  Result r = Tool({"H:", "format", "--primary", "1m"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.ErrLines(), 1) << r.err;
  EXPECT_NE(r.err.find("making the FAT32 file system failed: Disk full: no room left"), std::string::npos) << r.err;
  EXPECT_EQ(Fingerprint(h_), before);
}

TEST_F(FbinstTest, FileSystemCutShortByMkfsIsRefusedBeforeWriting) {
  // mkfs.fat succeeds, then the file system it made is cut to 1 MiB. The
  // disk holds a layout, which a write would clear.
  ASSERT_EQ(Tool({"H:", "format", "--primary", "1m"}).status, 0);
  std::string cutting = dir_ + "/cutting-mkfs";
  WriteScript(cutting, "for last; do :; done\n/usr/sbin/mkfs.fat \"$@\" && truncate -s 1M \"$last\"\n");
  ScopedEnv env("TAMSEL_MKFS_FAT", cutting);
  std::string before = Fingerprint(h_);
  Result r = Tool({"H:", "format", "--primary", "1m", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.ErrLines(), 1) << r.err;
  EXPECT_NE(r.err.find("cannot read back the new file system"), std::string::npos) << r.err;
  EXPECT_EQ(Fingerprint(h_), before);
}

TEST_F(FbinstTest, NoTemporaryFilesAreNeededOrLeft) {
  // The file system and the boot loader are built in memory: a missing
  // temporary folder stops nothing, and nothing is left anywhere.
  ScopedEnv env("TMPDIR", dir_ + "/missing");
  std::string data = dir_ + "/data.fba";
  WriteArchive(data, 100000);
  Make("H:", false, data);
  EXPECT_EQ(Tool({"H:", "info"}).status, 0);
  EXPECT_EQ(Tool({"H:", "format", "--raw", "--force"}).status, 0);
  EXPECT_NE(access((dir_ + "/missing").c_str(), F_OK), 0);
}

TEST_F(FbinstTest, ListingIsInCodePage936) {
  std::string named = dir_ + "/\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80.img";  // 中文, an emoji
  ASSERT_EQ(rename(g_.c_str(), named.c_str()), 0);
  WriteTable("G: removable " + named + "\n");
  Result r = Tool({"-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(hd0): 2048MB removable " + dir_ + "/\xD6\xD0\xCE\xC4?.img\n");
  // The state keeps the real name: the disk is found again.
  r = Tool({"(hd0)", "info"});
  EXPECT_NE(r.err.find("no Tamsel reserved area"), std::string::npos) << r.err;
}

TEST(FbinstTargets, ConvertsToCodePage936) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"removable /dev/sdb", "removable /dev/sdb"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},                               // 中文
      {"a\xF0\x9F\x98\x80" "b", "a?b"},                                                // one emoji, one '?'
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87", "\xD6\xD0?\xCE\xC4"},              // mixed
      {"x\xFFy", "x?y"},                                                               // a stray byte
      {"\xE4\xB8", "?"},                                                               // a cut character
  };
  for (const auto& c : cases) EXPECT_EQ(fbinst::ToCp936(c.in), c.out) << c.in;
}

TEST_F(FbinstTest, MalformedTableLinesStayQuiet) {
  WriteTable("G: removable " + g_ + "\nH: fixed " + h_ + "\nthis is not a drive\nK: floppy " + h_ + "\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err_part;
  } cases[] = {
      {{"-l"}, 0, nullptr},
      {{"H:", "format", "--primary", "1m"}, 0, nullptr},
      {{"(hd1)", "clear"}, 0, nullptr},
      {{"K:", "info"}, 1, "drive K: does not exist (line 4 of the drive table is ignored: unknown drive type"},
      {{"Q:", "clear"}, 1, "drive Q: does not exist\n"},
  };
  for (const auto& c : cases) {
    Result r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    if (!c.err_part) {
      EXPECT_EQ(r.err, "") << c.args[0];
    } else {
      EXPECT_EQ(r.ErrLines(), 1) << r.err;
      EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
  }
}

TEST(FbinstState, PrivateFolderIsCheckedBeforeUse) {
  char pattern[] = "/tmp/fbinst-state.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string base = pattern;
  const struct {
    const char* name;
    std::function<void(const std::string&)> prepare;
    bool accepted;
    bool needs_root;
  } cases[] = {
      {"missing", [](const std::string&) {}, true, false},
      {"private", [](const std::string& p) { mkdir(p.c_str(), 0700); }, true, false},
      {"readable by others", [](const std::string& p) { mkdir(p.c_str(), 0755); }, true, false},
      {"writable by others", [](const std::string& p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0777); }, false, false},
      {"a link to a private folder",
       [](const std::string& p) {
         mkdir((p + ".real").c_str(), 0700);
         symlink((p + ".real").c_str(), p.c_str());
       },
       false, false},
      {"a file", [](const std::string& p) { std::ofstream(p) << "x"; }, false, false},
      {"someone else's", [](const std::string& p) { mkdir(p.c_str(), 0700), chown(p.c_str(), 65534, 65534); }, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    std::string path = base + "/f" + std::to_string(n++);
    c.prepare(path);
    if (c.accepted) {
      EXPECT_NO_THROW(fbinst::EnsurePrivateFolder(path)) << c.name;
      struct stat st {};
      EXPECT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
      EXPECT_EQ(st.st_uid, geteuid()) << c.name;
    } else {
      EXPECT_THROW(fbinst::EnsurePrivateFolder(path), fbinst::Failure) << c.name;
    }
  }
  std::system(("rm -rf '" + base + "'").c_str());
}

TEST_F(FbinstTest, StateFileReplacesAPlantedLink) {
  std::string victim = dir_ + "/victim", state = dir_ + "/state";
  std::ofstream(victim) << "keep me\n";
  ASSERT_EQ(symlink(victim.c_str(), state.c_str()), 0);
  ASSERT_EQ(Tool({"-l"}).status, 0);
  EXPECT_EQ(Slurp(victim), "keep me\n");
  struct stat st {};
  ASSERT_EQ(lstat(state.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Slurp(state).rfind("hd0\tG\t" + g_ + "\t", 0), 0u) << Slurp(state);
  // Nothing is left beside it.
  Result r = Exec({"/bin/sh", "-c", "ls -a '" + dir_ + "' | grep -c fbinst-state"}, dir_);
  EXPECT_EQ(r.out, "0\n");
}

}  // namespace
