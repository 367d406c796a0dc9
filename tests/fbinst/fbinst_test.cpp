// The layout fbinst writes (format, clear, load, pack, info), run on sparse
// image files listed in a drive table.
#include "tests/fbinst/fixture.h"

namespace {

using namespace fbinst_test;

// Builds the full layout on the 2 GiB G: with a 3 MiB archive. It then checks that the one FAT32
// partition comes after the reserved areas, is aligned and ends at the disk's end. It also checks
// that the file system passes fsck and that info accepts the archive until one of its bytes is
// changed.
TEST_F(FbinstTest, MakeLeavesAlignedFat32AndVerifiableArchive) {
  std::string data = dir_ + "/data.fba";
  WriteArchive(data, 3 << 20);
  Make("G:", false, data);

  auto parts = Sfdisk(g_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].number, 1);
  EXPECT_EQ(parts[0].type, "c");
  // The format asks for 14m primary and 27m extended, so the partition may start no earlier than
  // 41 MiB.
  EXPECT_GE(parts[0].start * 512, 41ull << 20);
  // 2048 sectors of 512 bytes is 1 MiB, the boundary that --align asks for.
  EXPECT_EQ(parts[0].start % 2048, 0u);
  // (2 << 30) / 512 = 4194304: the partition runs to the image's last sector.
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
// With --zip the single partition must sit in the fourth MBR slot, the first three slots must stay
// zeroed, and its CHS fields must agree with its LBA fields under a geometry of 64 heads and 32
// sectors.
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
  // Each MBR entry is 16 bytes from offset 446, so the fourth starts at 446 + 48 = 494. Byte 4 is
  // the type, bytes 1-3 and 5-7 the start and end CHS, and bytes 8-11 and 12-15 the little-endian
  // start LBA and sector count.
  const auto* e = reinterpret_cast<const unsigned char*>(mbr.data()) + 446 + 48;
  EXPECT_EQ(e[4], 0x0C);
  // The top byte is widened to uint32_t before << 24 so the shift is done unsigned rather than on
  // a promoted int.
  uint32_t lba = e[8] | (e[9] << 8) | (e[10] << 16) | (static_cast<uint32_t>(e[11]) << 24);
  uint32_t count = e[12] | (e[13] << 8) | (e[14] << 16) | (static_cast<uint32_t>(e[15]) << 24);
  // Decodes a CHS triple: byte 0 is the head, the low 6 bits of byte 1 the 1-based sector, and its
  // top 2 bits the cylinder's bits 8-9 above byte 2. For example C=1, H=0, S=1 gives (64 + 0) * 32
  // + 0 = 2048.
  auto chs_lba = [](const unsigned char* chs) {
    uint32_t head = chs[0], sector = chs[1] & 0x3F, cylinder = chs[2] | ((chs[1] & 0xC0) << 2);
    return (cylinder * 64 + head) * 32 + sector - 1;
  };
  EXPECT_EQ(chs_lba(e + 1), lba);
  EXPECT_EQ(chs_lba(e + 5), lba + count - 1);
  // 512 MiB is 1048576 sectors, so the partition must end on the last one.
  EXPECT_EQ(lba + count, (512u << 20) / 512);

  auto parts = Sfdisk(z);
  ASSERT_EQ(parts.size(), 1u);
  // sfdisk numbering it 4 confirms the fourth slot from the outside.
  EXPECT_EQ(parts[0].number, 4);
  ExpectFsckClean(z, parts[0]);
  EXPECT_EQ(Tool({"Z:", "info"}).status, 0);
}
// format --raw over a full layout must give a plain disk. It must have one type-c partition at
// sector 2048 running to the end, with no reserved-area marker left in the first 4 MiB, and info
// must then say there is none.
TEST_F(FbinstTest, RestoreGivesPlainDiskWithoutReservedArea) {
  std::string data = dir_ + "/data.fba";
  WriteArchive(data, 1 << 20);
  Make("G:", false, data);
  // Where the old layout's file system starts (header offset 56).
  uint64_t old_start = 0;
  std::string header(512, '\0');
  std::ifstream(g_, std::ios::binary).seekg(512).read(header.data(), 512);
  // The header is sector 1; bytes 56-63 hold a little-endian 64-bit LBA, so the loop starts at the
  // high byte and shifts left. For example, bytes 00 08 00 00 00 00 00 00 give 2048.
  for (int i = 7; i >= 0; --i) old_start = old_start << 8 | static_cast<unsigned char>(header[56 + i]);
  // Reads 32 sectors at the old file system's start. Before the restore they must end in the 55 AA
  // boot signature, and afterwards they must be all zeros.
  auto old_boot = [&] {
    std::string sectors(32 * 512, '\0');
    std::ifstream in(g_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(old_start * 512));
    in.read(sectors.data(), static_cast<std::streamsize>(sectors.size()));
    return sectors;
  };
  ASSERT_EQ(old_boot().substr(510, 2), "\x55\xAA");
  // Formatting G: must leave H: byte for byte unchanged.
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

  // The first 4 MiB are read into memory and searched for the reserved area's marker text.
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
  // The ISO image made here is copied to the start of G: so that wipefs finds an iso9660 signature
  // there.
  std::string installer = dir_ + "/installer.iso";
  WriteArchive(installer, 64 << 10);
  // wipefs --no-act only lists what it finds. Each TYPE and OFFSET pair is joined as type@offset,
  // separated by spaces, giving a string such as "dos@0x1fe".
  auto signatures = [&] {
    Result r = Exec({"/usr/sbin/wipefs", "--no-act", "--noheadings", "--output", "TYPE,OFFSET", g_}, dir_);
    std::istringstream in(r.out);
    std::string type, offset, all;
    while (in >> type >> offset) all += (all.empty() ? "" : " ") + type + "@" + offset;
    return all;
  };
  const std::vector<std::string> make = {"G:", "format", "--extended", "27m", "--force", "--fat32", "--align", "--primary", "14m"};
  const std::vector<std::string> restore = {"G:", "format", "--raw", "--force"};
  // Each layout gets a freshly recreated G:, so the second run doesn't start from what the first
  // run left.
  for (const auto& format : {make, restore}) {
    SCOPED_TRACE(format[2]);
    MakeImage(g_, 2ull << 30);
    // conv=notrunc keeps the image at 2 GiB. sfdisk then writes a GPT, whose backup header sits in
    // the last sector at 2^31 - 512 = 0x7ffffe00.
    ASSERT_EQ(std::system(("dd if='" + installer + "' of='" + g_ + "' conv=notrunc status=none && "
                           "echo 'label: gpt' | /usr/sbin/sfdisk -q '" + g_ + "' 2>/dev/null").c_str()), 0);
    std::string before = signatures();
    // ISO 9660's first volume descriptor is at 32 KiB (0x8000), and its identifier starts one byte
    // in.
    ASSERT_NE(before.find("iso9660@0x8001"), std::string::npos) << before;
    ASSERT_NE(before.find("gpt@0x7ffffe00"), std::string::npos) << before;
    Result r = Tool(format);
    ASSERT_EQ(r.status, 0) << r.err;
    // After either format, only the DOS MBR signature at byte 510 (0x1fe) may be left.
    EXPECT_EQ(signatures(), "dos@0x1fe");
    auto parts = Sfdisk(g_);
    ASSERT_EQ(parts.size(), 1u);
    ExpectFsckClean(g_, parts[0]);
  }
}
// Each malformed or refused command must exit nonzero and print exactly one stderr line starting
// with "fbinst: ". After all of them, none of the three images may differ from its fingerprint
// taken before.
TEST_F(FbinstTest, RefusalsWriteNothing) {
  std::string data = dir_ + "/data.fba";
  WriteArchive(data, 1 << 20);
  Make("G:", false, data);
  std::string tiny = dir_ + "/t.img";
  MakeImage(tiny, 40ull << 20);
  // C: names H:'s image file as a cdrom, so its format must be refused without touching h.img. T:
  // is 40 MiB, below the 14m + 27m the T: format case asks for.
  WriteTable("G: removable " + g_ + "\nH: fixed " + h_ + "\nT: removable " + tiny + "\nC: cdrom " + h_ + "\n");
  std::string g_before = Fingerprint(g_), h_before = Fingerprint(h_), t_before = Fingerprint(tiny);

  // The first case is the tool run with no arguments at all. The load of data on G: comes after
  // Make has packed G:, so it hits an already sealed directory.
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
    // The arguments are joined with spaces only to label failure messages.
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    Result r = Tool(args);
    EXPECT_NE(r.status, 0) << shown;
    EXPECT_EQ(r.ErrLines(), 1) << shown << ": " << r.err;
    // rfind with position 0 can match only at the start, so this tests that err begins with the
    // prefix.
    EXPECT_EQ(r.err.rfind("fbinst: ", 0), 0u) << shown << ": " << r.err;
  }
  EXPECT_EQ(Fingerprint(g_), g_before);
  EXPECT_EQ(Fingerprint(h_), h_before);
  EXPECT_EQ(Fingerprint(tiny), t_before);
}
// H: gets 1 MiB primary plus 1 MiB extended, so 2 MiB of reserved space. big is one byte more and
// is refused, exact is 2 MiB and loads but leaves no room for pack, and fits is 1.5 MiB, which
// leaves 512 KiB.
TEST_F(FbinstTest, ArchiveAndBootLoaderMustFitReservedArea) {
  ASSERT_EQ(Tool({"H:", "format", "--primary", "1m", "--extended", "1m"}).status, 0);
  ASSERT_EQ(Tool({"H:", "clear"}).status, 0);
  std::string big = dir_ + "/big.fba", exact = dir_ + "/exact.fba", fits = dir_ + "/fits.fba";
  // The third argument pads the ISO with zeros to that exact byte size.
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
// info must fail on a disk with no archive and on a loaded but unpacked one, succeed only after
// pack, and fail again once clear has run.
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
// Mounts an ext2 read-only on a loop device over 16 MiB at offset 40 MiB of h.img. clear on H:
// must succeed with empty stderr and leave that mount gone.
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
    // umount failing shows the tool already unmounted it.
    EXPECT_NE(umount(mnt.c_str()), 0) << "still mounted";
  }
  // The loop device is always detached, and the skip is reported only after that cleanup.
  Exec({"/usr/sbin/losetup", "-d", dev}, dir_);
  if (!mounted) GTEST_SKIP() << "could not make and mount a file system on " << dev;
}
// ParsesSizes accepts k, m and g in either case and bare byte counts. It refuses an empty text, a
// suffix alone, "mb", a sign, a fraction and 3000g, while 2g passes.
TEST(FbinstLayout, ParsesSizes) {
  const struct {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {{"14m", true, 14ull << 20}, {"27M", true, 27ull << 20}, {"0m", true, 0}, {"512k", true, 512 << 10},
               {"2g", true, 2ull << 30},   {"4096", true, 4096},       {"", false, 0},   {"m", false, 0},
               {"14mb", false, 0},         {"-1m", false, 0},          {"1.5m", false, 0}, {"3000g", false, 0}};
  for (const auto& c : cases) {
    // bytes starts at 99 and is compared only when parsing succeeds.
    uint64_t bytes = 99;
    EXPECT_EQ(fbinst::ParseSize(c.text, &bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}
// The areas span 64-163 and 164-173, which is 110 sectors or 56320 bytes. A 1000-byte entry fits,
// and a single flipped bit must fail the checksum.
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
// In raw mode the smallest disk is 2048 + kMinFat32Sectors sectors, and one sector fewer must
// throw Failure. At that size the plan puts the partition at 2048 with one sector per cluster.
TEST(FbinstLayout, SmallestDiskPlansMinimalFat32) {
  fbinst::FormatOptions raw;
  raw.raw = true;
  EXPECT_THROW(fbinst::MakePlan(2048 + fbinst::kMinFat32Sectors - 1, raw, "X:"), fbinst::Failure);
  auto plan = fbinst::MakePlan(2048 + fbinst::kMinFat32Sectors, raw, "X:");
  EXPECT_EQ(plan.partition_lba, 2048u);
  EXPECT_EQ(plan.cluster_sectors, 1u);
}
TEST(FbinstDisk, BlockDeviceWritesReachTheDeviceBeforeTheFlush) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
  // The test makes its own temporary folder because it uses no fixture.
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
    // Three 4 MiB chunks are written back to back at offsets 0, 4 MiB and 8 MiB.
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
  // The wrapper delays mkfs.fat by 2 s, so at least one progress line of elapsed seconds must
  // appear.
  WriteScript(slow, "sleep 2\nexec /usr/sbin/mkfs.fat \"$@\"\n");
  ScopedEnv env("TAMSEL_MKFS_FAT", slow);
  Result r = Tool({"H:", "format", "--primary", "1m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // At least one line while mkfs.fat runs: "H: making the file system: N s".
  size_t at = r.out.find("H: making the file system: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // 27 is the length of "H: making the file system: ", so rest is the text after it up to the
  // newline, such as "1 s".
  std::string rest = r.out.substr(at + 27, r.out.find('\n', at) - at - 27);
  // At least one digit followed by " s".
  EXPECT_TRUE(rest.size() >= 3 && rest.substr(rest.size() - 2) == " s" && std::isdigit(static_cast<unsigned char>(rest[0])))
      << r.out;
  EXPECT_NE(r.out.find("H: formatted"), std::string::npos) << r.out;
}
// Drives Progress with an injected clock that returns now. Each case steps the fake time in
// milliseconds and collects the output.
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
    // open_memstream's buffer and size are valid only after fclose. So Progress is destroyed
    // first, then the stream is closed, read and freed.
    std::FILE* out = open_memstream(&buffer, &size);
    // now is captured by reference, so each step's assignment is what the clock reports to
    // Progress.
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
// The script writes one stdout line and two stderr lines and exits 1. The tool's one error line
// must carry the last stderr line, and H: must stay unchanged.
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
  // `for last; do :; done` leaves the final argument, the output path, in $last. mkfs.fat's result
  // is cut to 1 MiB only when it succeeds.
  WriteScript(cutting, "for last; do :; done\n/usr/sbin/mkfs.fat \"$@\" && truncate -s 1M \"$last\"\n");
  ScopedEnv env("TAMSEL_MKFS_FAT", cutting);
  // H: already holds the first format's layout, and this fingerprint proves the failing format
  // wrote none of it away.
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

}  // namespace
