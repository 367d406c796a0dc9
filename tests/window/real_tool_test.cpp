// Jobs with the real disk tool on an image file: the reserved area the
// make script asks for holds the data archive and the boot loader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

// An ISO 9660 data archive with a boot menu and a file of size filler.
void WriteArchive(const Workspace& work, unsigned long long filler) {
  std::string tree = work.File("tree");
  std::string command = "mkdir -p '" + tree + "/boot/grub' && echo 'set timeout=1' > '" + tree +
                        "/boot/grub/grub.cfg' && truncate -s " + std::to_string(filler) + " '" + tree +
                        "/filler.bin' && xorriso -as mkisofs -R -J -no-pad -o '" + work.File("data.fba") + "' '" +
                        tree + "' 2>/dev/null && rm -rf '" + tree + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(RealTool, ExtendedAreaGrowsWithTheArchive) {
  const struct {
    unsigned long long archive;
    long long extended_mb;
  } cases[] = {
      {4096, 27},
      {40ull << 20, 27},              // 40 MiB + the loader fill 14 + 27 MiB
      {(40ull << 20) + 1, 28},
      {60ull << 20, 47},
  };
  for (const auto& c : cases) {
    Workspace work;
    work.WriteFile("data.fba", "");
    ASSERT_EQ(truncate(work.File("data.fba").c_str(), static_cast<off_t>(c.archive)), 0);
    RunProgram([&] { OnUi([&] { EXPECT_EQ(Dlg()->ExtendedSizeMb, c.extended_mb) << c.archive; }); });
  }
}

TEST(RealTool, SixtyMibArchiveMakesADiskWhoseBootChainVerifies) {
  Workspace work("real tool");
  WriteArchive(work, 60ull << 20);
  ASSERT_EQ(symlink(TAMSEL_BIN_DIR "/fbinst", work.File("fbinst").c_str()), 0);
  std::string image = work.Image("stick.img", 256ull << 20);
  work.DriveTable({"G: removable " + image});
  RunProgram([&] {
    SelectEntry(IDC_DISK_LIST, 0);
    Click(IDC_MAKE);
    BoxRecord confirm;
    ASSERT_TRUE(WaitForBox(confirm));
    AnswerBox(confirm, IDOK);
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }, 60000));
    for (const BoxRecord& box : Boxes()) EXPECT_EQ(box.TextUtf8().find("U盘系统制作失败"), std::string::npos) << box.TextUtf8();
  });
  std::string info = "'" + work.File("fbinst") + "' G: info > '" + work.File("info.txt") + "' 2>&1";
  EXPECT_EQ(std::system(info.c_str()), 0) << work.Read("info.txt");
  EXPECT_NE(work.Read("info.txt").find("boot chain intact"), std::string::npos) << work.Read("info.txt");
}

}  // namespace
}  // namespace tamsel::test
