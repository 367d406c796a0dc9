// Jobs the real disk tool refuses: the failure box names the cause in the
// program's language, in one line after the box's own text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

const char kMakeFailed[] = "U盘系统制作失败,请检查U盘后重试!\n";

void Shell(const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; }

class ToolRefusals : public testing::Test {
 protected:
  ToolRefusals() : work_("refused job") {
    root_ = work_.Path().substr(0, work_.Path().rfind('/'));
    setenv("TAMSEL_FBINST_STATE", (root_ + "/fbinst-state").c_str(), 1);
    std::string tree = root_ + "/tree";
    Shell("mkdir -p '" + tree + "/boot/grub' && echo 'set timeout=1' > '" + tree +
        "/boot/grub/grub.cfg' && xorriso -as mkisofs -R -J -o '" + work_.File("data.fba") + "' '" + tree +
        "' 2>/dev/null");
    image_ = work_.Image("stick.img", 128ull << 20);
    work_.DriveTable({"G: removable " + image_});
    UseRealTool(TAMSEL_BIN_DIR "/fbinst");
  }
  ~ToolRefusals() override { unsetenv("TAMSEL_FBINST_STATE"); }

  void UseRealTool(const std::string& path) const {
    work_.Remove("fbinst");
    ASSERT_EQ(symlink(path.c_str(), work_.File("fbinst").c_str()), 0);
  }

  // The tool as a user without the right to write disks: a copy of it and
  // its catalogue run as nobody (as root), or the stick an image file the
  // user may only read (otherwise).
  void WithoutWriteRights() const {
    if (geteuid() != 0) {
      ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
      return;
    }
    Shell("mkdir -p '" + root_ + "/bin' '" + root_ + "/share' && cp '" TAMSEL_BIN_DIR "/fbinst' '" + root_ +
        "/bin/' && cp -r '" TAMSEL_BIN_DIR "/../share/locale' '" + root_ + "/share/' && chmod -R a+rX '" + root_ +
        "'");
    work_.Remove("fbinst");
    work_.WriteFile("fbinst",
                    "#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups '" + root_ +
                        "/bin/fbinst' \"$@\"\n",
                    true);
  }

  // Starts a make of the list entry that starts with entry and returns the
  // box that ends it.
  BoxRecord Make(const std::string& entry) {
    const auto& items = State(IDC_DISK_LIST).items;
    int index = -1;
    for (size_t i = 0; i < items.size(); ++i) {
      if (Utf8(items[i]).rfind(entry, 0) == 0) index = static_cast<int>(i);
    }
    EXPECT_GE(index, 0) << entry;
    SelectEntry(IDC_DISK_LIST, index);
    Click(IDC_MAKE);
    BoxRecord box;
    EXPECT_TRUE(WaitForBox(box));
    AnswerBox(box, IDOK);
    EXPECT_TRUE(WaitForBox(box, 60000));
    AnswerBox(box, IDOK);
    return box;
  }

  // The box's text, then the tool's one line, which holds part.
  static void ExpectReason(const BoxRecord& box, const std::string& part) {
    EXPECT_EQ(box.CaptionUtf8(), "Tamsel3.1精简版");
    EXPECT_EQ(box.type, MB_ICONWARNING);
    EXPECT_EQ(box.owner, nullptr);
    std::string text = box.TextUtf8();
    ASSERT_EQ(text.rfind(kMakeFailed, 0), 0u) << text;
    std::string reason = text.substr(std::string(kMakeFailed).size());
    EXPECT_EQ(reason.rfind("fbinst: ", 0), 0u) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_NE(reason.find(part), std::string::npos) << reason;
  }

  Workspace work_;
  std::string root_;
  std::string image_;
};

TEST_F(ToolRefusals, ADataFileThatIsNoArchive) {
  work_.WriteFile("data.fba", std::string(1 << 20, 'D'));
  RunProgram([&] {
    ExpectReason(Make("G:"), work_.File("data.fba") + " 不是 ISO 9660 映像(没有主卷描述符);数据档案须用 mkfba 制作");
  });
}

TEST_F(ToolRefusals, ADiskSwappedSinceTheListing) {
  RunProgram([&] {
    Click(IDC_HDD_SUPPORT);
    // Another stick in the same place: the same path, another file (the
    // first one kept, so that the new one cannot reuse its inode).
    std::filesystem::rename(image_, image_ + ".first");
    work_.Image("stick.img", 128ull << 20);
    ExpectReason(Make("(hd0)"), "(hd0) 不是列出时的那个磁盘(已被更换或改动);请重新列出磁盘");
  });
}

TEST_F(ToolRefusals, NoRightToWriteTheDisk) {
  WithoutWriteRights();
  RunProgram([&] { ExpectReason(Make("G:"), "没有写入 G: 的权限(" + image_ + ");写入磁盘需要管理员权限"); });
}

TEST_F(ToolRefusals, ADiskTooSmallForTheLayout) {
  image_ = work_.Image("stick.img", 40ull << 20);
  RunProgram([&] { ExpectReason(Make("G:"), "G: 容量太小:40 MiB,至少需要"); });
}

}  // namespace
}  // namespace tamsel::test
