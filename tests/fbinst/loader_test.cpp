// The boot loader pack installs and info verifies, the archive format load
// accepts, and the boot code of disks without a loader.
#include "tests/fbinst/fixture.h"
#include "tools/fbinst/iso9660.h"

namespace {

using namespace fbinst_test;

// Reads 8 bytes little-endian, starting with the highest at at+7 and shifting each lower byte in.
// For example, bytes 00 02 followed by six zeros give 512. The caller must keep at+8 within s.
uint64_t Le64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Each test gets a fresh 200000-byte archive at data.fba before its body runs.
class LoaderTest : public FbinstTest {
 protected:
  void SetUp() override {
    FbinstTest::SetUp();
    data_ = dir_ + "/data.fba";
    WriteArchive(data_, 200000);
  }
  // mtools' name of the made disk's FAT32 partition.
  std::string Volume(const std::string& image) {
    // mtools' "file@@offset" form addresses a partition by its byte offset. For example, a first
    // partition at sector 2048 gives "@@1048576". at(0) throws when the image has no partition.
    return image + "@@" + std::to_string(Sfdisk(image).at(0).start * 512);
  }
  // args is taken by value, so the program's full path can be put in front as argv[0].
  Result Mtools(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/" + program);
    return Exec(args, dir_);
  }
  std::string data_;
};

// Formats, clears and loads first, so pack is the only step that differs between before_pack and
// the sectors read after it.
TEST_F(LoaderTest, PackPointsBootCodeAtCoreImageAndInstallsUefiLoader) {
  std::string before_pack;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"G:", "format", "--extended", "27m", "--force", "--fat32", "--align", "--primary", "14m"},
           {"G:", "clear"},
           {"G:", "load", data_}}) {
    Result r = Tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  before_pack = ReadSector(g_, 0);
  Result r = Tool({"G:", "pack"});
  ASSERT_EQ(r.status, 0) << r.err;

  std::string mbr = ReadSector(g_, 0), header = ReadSector(g_, 1);
  std::string boot = Slurp("/usr/lib/grub/i386-pc/boot.img");
  // The 8 bytes at 72 in sector 1 hold core.img's byte offset counted from the archive start at
  // sector 64. For example, an offset of 204800 gives LBA 64 + 400 = 464.
  uint64_t core_offset = Le64(header, 72);
  uint64_t core_lba = 64 + core_offset / 512;
  // boot.img's code, pointing at core.img; disk signature and table kept.
  EXPECT_EQ(mbr.substr(0, 0x5C), boot.substr(0, 0x5C));
  EXPECT_EQ(Le64(mbr, 0x5C), core_lba);
  EXPECT_EQ(mbr.substr(0x64, 440 - 0x64), boot.substr(0x64, 440 - 0x64));
  EXPECT_EQ(mbr.substr(0x66, 2), "\xEB\x05");  // DL 0x00 (ZIP, FDD) still reads the stick
  // The bytes from 440 on are carried over unchanged from before pack.
  EXPECT_EQ(mbr.substr(440), before_pack.substr(440));
  // core.img: 4 KiB aligned after the archive, its block list covering the rest.
  struct stat st {};
  ASSERT_EQ(stat(data_.c_str(), &st), 0);
  // Eight 512-byte sectors make 4 KiB, so the LBA must be a multiple of 8.
  EXPECT_EQ(core_lba % 8, 0u);
  EXPECT_GE(core_lba, 64 + static_cast<uint64_t>(st.st_size) / 512);
  std::string first = ReadSector(g_, core_lba);
  // core.img's length is a 24-bit little-endian value at bytes 80 to 82 of the header.
  uint32_t core_bytes = static_cast<unsigned char>(header[80]) | static_cast<unsigned char>(header[81]) << 8 |
                        static_cast<unsigned char>(header[82]) << 16;
  // core.img's first sector names its next sector, core_lba + 1, and the count of sectors after
  // it. For example, 32768 bytes are 64 sectors, so the count is 63.
  EXPECT_EQ(Le64(first, 0x1F4), core_lba + 1);
  EXPECT_EQ(static_cast<unsigned char>(first[0x1FC]) | static_cast<unsigned char>(first[0x1FD]) << 8,
            core_bytes / 512 - 1);
  // UEFI: shim with Debian's signed GRUB and the configuration beside it.
  Result dir = Mtools("mdir", {"-b", "-i", Volume(g_), "::/EFI/BOOT"});
  ASSERT_EQ(dir.status, 0) << dir.err;
  for (const char* name : {"BOOTX64.EFI", "grubx64.efi"}) EXPECT_NE(dir.out.find(name), std::string::npos) << dir.out;
  // Where Debian's signed GRUB looks first (its built-in prefix).
  Result cfg = Mtools("mtype", {"-i", Volume(g_), "::/EFI/debian/grub.cfg"});
  // grub.cfg must open the archive from sector 64 of the disk GRUB booted from.
  EXPECT_NE(cfg.out.find("loopback arc (${tamsel_disk})64+"), std::string::npos) << cfg.out;
  ExpectFsckClean(g_, Sfdisk(g_).at(0));

  Result info = Tool({"G:", "info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("boot chain intact"), std::string::npos) << info.out;
}

// A made disk is saved once. Each case restores it, breaks one part of the boot chain, and expects
// info to exit 1 with a single line naming that part.
TEST_F(LoaderTest, InfoFindsEveryBrokenLinkOfTheChain) {
  Make("H:", false, data_);
  ASSERT_EQ(Tool({"H:", "info"}).status, 0);
  std::string header = ReadSector(h_, 1);
  uint64_t core_lba = 64 + Le64(header, 72) / 512;
  std::string volume = Volume(h_);
  std::string image = dir_ + "/h-made.img";
  // cp --sparse=always keeps the mostly empty copies small and quick to restore for every case.
  ASSERT_EQ(std::system(("cp --sparse=always '" + h_ + "' '" + image + "'").c_str()), 0);
  std::string other = dir_ + "/other.efi";
  // 4096 random bytes that replace grubx64.efi in one case.
  WriteRandom(other, 4096);
  const struct {
    const char* name;
    std::function<void()> damage;
    const char* message;
  } cases[] = {
      {"boot code pointer", [&] { PatchByte(h_, 0x5C); }, "boot code in sector 0"},
      {"boot code gone", [&] { PatchByte(h_, 0x66); }, "boot code in sector 0"},
      {"core.img", [&] { PatchByte(h_, core_lba * 512 + 5000); }, "core.img"},
      {"UEFI loader replaced",
       [&] { Mtools("mcopy", {"-o", "-i", volume, other, "::/EFI/BOOT/grubx64.efi"}); }, "UEFI boot loader"},
      {"UEFI loader deleted", [&] { Mtools("mdel", {"-i", volume, "::/EFI/BOOT/BOOTX64.EFI"}); }, "BOOTX64.EFI"},
      {"archive", [&] { PatchByte(h_, 64 * 512 + 40000); }, "damaged"},
  };
  for (const auto& c : cases) {
    // Restoring before each damage keeps the cases independent. Without it, the earlier damage
    // would be reported instead.
    ASSERT_EQ(std::system(("cp --sparse=always '" + image + "' '" + h_ + "'").c_str()), 0);
    c.damage();
    Result r = Tool({"H:", "info"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.ErrLines(), 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
  }
}

// After clear, sector 0 must hold the plain boot code, the bytes from 440 on must stay as packed,
// the UEFI files must be gone from the partition, and core.img's offset must be reset to 0.
TEST_F(LoaderTest, ClearPutsPlainBootCodeBackAndRemovesUefiLoader) {
  Make("H:", false, data_);
  std::string packed = ReadSector(h_, 0);
  ASSERT_EQ(Tool({"H:", "clear"}).status, 0);
  std::string mbr = ReadSector(h_, 0);
  EXPECT_EQ(mbr.substr(0, 2), "\xFA\x31");
  EXPECT_NE(mbr.find("no system loader installed"), std::string::npos);
  EXPECT_NE(mbr.find("\xCD\x18"), std::string::npos);  // hands the boot on
  EXPECT_EQ(mbr.substr(440), packed.substr(440));
  Result dir = Mtools("mdir", {"-b", "-i", Volume(h_), "::/EFI/BOOT"});
  // The bare listing must not name any file containing "EFI", so both BOOTX64.EFI and grubx64.efi
  // are gone.
  EXPECT_EQ(dir.out.find("EFI"), std::string::npos) << dir.out;
  ExpectFsckClean(h_, Sfdisk(h_).at(0));
  // The space core.img took is free again.
  std::string header = ReadSector(h_, 1);
  EXPECT_EQ(Le64(header, 72), 0u);
}

TEST_F(LoaderTest, UnsignedGrubWhenShimIsMissingReplacesTheShimFiles) {
  Make("H:", false, data_);
  ScopedEnv env("TAMSEL_SHIM", dir_ + "/no-shim.efi");
  ASSERT_EQ(Tool({"H:", "pack"}).status, 0);
  Result dir = Mtools("mdir", {"-b", "-i", Volume(h_), "::/EFI/BOOT"});
  EXPECT_NE(dir.out.find("BOOTX64.EFI"), std::string::npos) << dir.out;
  EXPECT_EQ(dir.out.find("grubx64.efi"), std::string::npos) << dir.out;
  EXPECT_EQ(dir.out.find("grub.cfg"), std::string::npos) << dir.out;
  EXPECT_EQ(Mtools("mdir", {"-b", "-i", Volume(h_), "::/EFI/debian"}).out.find("grub.cfg"), std::string::npos);
  Result info = Tool({"H:", "info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("BOOTX64.EFI (GRUB), ok"), std::string::npos) << info.out;
  ExpectFsckClean(h_, Sfdisk(h_).at(0));
}

// Prepares a disk ready for pack, then makes each input pack relies on fail in turn. In every case
// the error is one line and sector 0 keeps the no-loader code.
TEST_F(LoaderTest, MissingOrUnexpectedGrubFilesAreRefusedBeforeAnyWrite) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"H:", "format", "--primary", "14m", "--extended", "2m"}, {"H:", "clear"}, {"H:", "load", data_}})
    ASSERT_EQ(Tool(args).status, 0);
  // A GRUB folder whose boot.img lost the drive check, and one without images.
  std::string bad = dir_ + "/grub-bad", empty = dir_ + "/grub-empty";
  // A writable copy of the GRUB folder so one byte of its boot.img can be changed. The empty
  // folder holds no images at all.
  ASSERT_EQ(std::system(("cp -r /usr/lib/grub '" + bad + "' && mkdir -p '" + empty + "'").c_str()), 0);
  PatchByte(bad + "/i386-pc/boot.img", 0x66);
  const struct {
    const char* variable;
    std::string value;
    std::string message;
    bool fails_after_writing;
  } cases[] = {
      {"TAMSEL_GRUB_MKIMAGE", dir_ + "/none", "cannot run", false},
      {"TAMSEL_GRUB_LIB", empty, "images are missing in " + empty + "/i386-pc (package grub-pc-bin)", false},
      {"TAMSEL_GRUB_LIB", bad, "drive check", false},
      {"TAMSEL_MCOPY", "/bin/false", "writing /EFI/BOOT/BOOTX64.EFI on the partition failed", true},
  };
  for (const auto& c : cases) {
    // ScopedEnv sets the variable only for this pass of the loop, so each case sees just its own
    // setting.
    ScopedEnv env(c.variable, c.value);
    std::string before = Fingerprint(h_);
    Result r = Tool({"H:", "pack"});
    EXPECT_EQ(r.status, 1) << c.variable;
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.variable << ": " << r.err;
    // Whatever failed, sector 0 keeps the code that starts nothing.
    std::string mbr = ReadSector(h_, 0);
    EXPECT_NE(mbr.find("no system loader installed"), std::string::npos) << c.variable;
    // Only the mcopy case fails after writing to the partition. Every other case must leave the
    // whole image unchanged.
    if (!c.fails_after_writing) {
      EXPECT_EQ(Fingerprint(h_), before) << c.variable;
    }
  }
  // No loader was installed by any case, so info still fails.
  EXPECT_NE(Tool({"H:", "info"}).status, 0);
}

// load must refuse non-ISO data, ISOs without /boot/grub/grub.cfg as a file, cut ISOs and special
// files, all without writing. Then the real archive is loaded.
TEST_F(LoaderTest, OnlyIsoImagesWithTheMenuAreLoaded) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"H:", "format", "--primary", "14m"}, {"H:", "clear"}})
    ASSERT_EQ(Tool(args).status, 0);
  std::string tree = dir_ + "/no-menu", no_menu = dir_ + "/no-menu.fba", menu_dir = dir_ + "/menu-dir.fba";
  // The first ISO has grub.cfg as a directory. After that directory is removed and a menu.cfg
  // added, the second ISO has no grub.cfg at all.
  ASSERT_EQ(std::system(("mkdir -p '" + tree + "/boot/grub/grub.cfg' && xorriso -as mkisofs -R -J -o '" + menu_dir + "' '" +
                         tree + "' 2>/dev/null && rmdir '" + tree + "/boot/grub/grub.cfg' && echo x > '" + tree +
                         "/boot/grub/menu.cfg' && xorriso -as mkisofs -R -J -o '" + no_menu + "' '" + tree + "' 2>/dev/null")
                            .c_str()),
            0);
  std::string random = dir_ + "/random.fba", cut = dir_ + "/cut.fba";
  WriteRandom(random, 1 << 20);
  // The first 40000 bytes of a valid archive make the cut image.
  ASSERT_EQ(std::system(("head -c 40000 '" + data_ + "' > '" + cut + "'").c_str()), 0);
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {random, "is not an ISO 9660 image"},
      {no_menu, "without the boot menu /boot/grub/grub.cfg"},
      {menu_dir, "without the boot menu /boot/grub/grub.cfg"},
      {cut, "is a cut ISO 9660 image"},
  };
  // Special files are refused at once, without being read or waited on.
  std::string fifo = dir_ + "/fifo.fba";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string before = Fingerprint(h_);
  for (const auto& special : {fifo, std::string("/dev/zero")}) {
    // Opening a FIFO for reading waits until a writer appears. timeout ends the run after 10
    // seconds, and its own exit status would fail the status check.
    Result r = Exec({"/usr/bin/timeout", "10", tool_, "H:", "load", special}, dir_);
    EXPECT_EQ(r.status, 1) << special;
    EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << special << ": " << r.err;
  }
  for (const auto& c : cases) {
    Result r = Tool({"H:", "load", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
  }
  // None of the refused loads changed the disk, and the real archive still loads afterwards.
  EXPECT_EQ(Fingerprint(h_), before);
  EXPECT_EQ(Tool({"H:", "load", data_}).status, 0);
}

// GRUB's images are made while the archive is read back. A check that fails
// meanwhile ends pack at once, without waiting for grub-mkimage, which is
// ended too, and nothing is written.
TEST_F(LoaderTest, FailedCheckEndsPackWithoutWaitingForGrub) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"H:", "format", "--primary", "14m", "--extended", "2m"}, {"H:", "clear"}, {"H:", "load", data_}})
    ASSERT_EQ(Tool(args).status, 0);
  // Changing one byte inside the stored archive, which starts at sector 64, makes its checksum
  // fail when pack reads it back.
  PatchByte(h_, 64 * 512 + 40000);  // the stored archive no longer matches its checksum
  std::string started = dir_ + "/mkimage.pid", slow = dir_ + "/slow-mkimage";
  // The script writes its pid and then execs sleep, so that pid is the sleeping process that pack
  // must end.
  WriteScript(slow, "echo $$ > '" + started + "'\nexec sleep 60\n");
  ScopedEnv env("TAMSEL_GRUB_MKIMAGE", slow);
  std::string before = Fingerprint(h_);
  auto start = std::chrono::steady_clock::now();
  Result r = Tool({"H:", "pack"});
  // The sleep lasts 60 seconds, so finishing within 30 shows pack did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.ErrLines(), 1) << r.err;
  EXPECT_NE(r.err.find("does not match its checksum"), std::string::npos) << r.err;
  EXPECT_EQ(Fingerprint(h_), before);
  // When the stand-in got as far as starting, it is gone (killed and reaped).
  if (access(started.c_str(), F_OK) == 0) {
    pid_t pid = std::atoi(Slurp(started).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_NE(kill(pid, 0), 0) << "grub-mkimage stand-in " << pid << " still runs";
  }
}

// TAMSEL_FBINST_STATS counts every byte a command writes, the UEFI files
// mtools writes for pack included: on a loop device, what the device got.
TEST_F(LoaderTest, StatsCountWhatEachCommandWrote) {
  std::string stats = dir_ + "/stats";
  ScopedEnv env("TAMSEL_FBINST_STATS", stats);
  // Takes the last line of the stats file. Searching back from size-2 skips the final newline, for
  // example "load 9\npack 40960\n" gives "pack 40960\n". The first word must be the command, and
  // strtoull reads the number after it.
  auto last_count = [&](const char* command) {
    std::string text = Slurp(stats), line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(line.substr(0, line.find(' ')), command) << text;
    return std::strtoull(line.c_str() + line.find(' ') + 1, nullptr, 10);
  };
  // A large archive: reading it back leaves large page cache folios, which
  // the kernel's own count of written pages would count whole.
  std::string large = dir_ + "/large.fba";
  WriteArchive(large, 40 << 20);
  Make("G:", false, large);
  uint64_t pack = last_count("pack");
  std::string header = ReadSector(g_, 1);
  // Only the low 32 bits of the 8 bytes at 80 are kept as core.img's length.
  uint64_t loader = static_cast<uint32_t>(Le64(header, 80));  // core.img
  for (const char* name : {"BOOT/BOOTX64.EFI", "BOOT/grubx64.efi", "debian/grub.cfg"}) {
    std::string copy = dir_ + "/efi-file";
    // Copies each UEFI file out to measure its size. Files that pack did not install are skipped.
    if (Mtools("mcopy", {"-n", "-o", "-i", Volume(g_), std::string("::/EFI/") + name, copy}).status != 0) continue;
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    loader += static_cast<uint64_t>(st.st_size);
  }
  // pack must count at least core.img and the UEFI files, and at most 256 KiB more.
  EXPECT_GE(pack, loader);
  EXPECT_LE(pack, loader + (256 << 10));  // directories, FAT sectors, header, boot code

  if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
  std::string image = dir_ + "/l.img";
  MakeImage(image, 80ull << 20);
  LoopDevice loop(image, dir_);
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  WriteTable("S: removable " + loop.path() + "\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"S:", "format", "--extended", "27m", "--force", "--fat32", "--align", "--primary", "14m"},
           {"S:", "clear"},
           {"S:", "load", data_},
           {"S:", "pack"},
           {"S:", "format", "--raw", "--force"}}) {
    // The device's written sector count before and after each command, times 512, gives the bytes
    // it received.
    uint64_t before = SectorsWritten(loop.name());
    Result r = Tool(args);
    ASSERT_EQ(r.status, 0) << args[1] << ": " << r.err;
    uint64_t device = (SectorsWritten(loop.name()) - before) * 512, counted = last_count(args[1].c_str());
    // Writes smaller than a page reach the device as whole pages.
    EXPECT_NEAR(static_cast<double>(counted), static_cast<double>(device), 64 << 10) << args[1];
  }
}

// format --raw on a made disk writes boot code that hands the boot on and says so.
TEST_F(LoaderTest, RestoredDiskHandsTheBootToTheNextDevice) {
  Make("H:", false, data_);
  ASSERT_EQ(Tool({"H:", "format", "--raw", "--force"}).status, 0);
  std::string mbr = ReadSector(h_, 0);
  EXPECT_EQ(mbr.substr(0, 2), "\xFA\x31");
  EXPECT_NE(mbr.find("\xCD\x18"), std::string::npos);
  EXPECT_NE(mbr.find("trying the next boot device"), std::string::npos);
}

}  // namespace
