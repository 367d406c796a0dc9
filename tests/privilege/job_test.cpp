// A make job of the real program, run as an ordinary user by
// polkit_test.sh, on the loop device it names: the stick is listed with its
// size although the user may not open it, and the job succeeds or fails as
// polkit decides. Skipped when not run by the script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

TEST(PrivilegedJob, MakeTheMountedStick) {
  const char* stick = Setting("TAMSEL_TEST_STICK");
  const char* archive = Setting("TAMSEL_TEST_ARCHIVE");
  const char* expect = Setting("TAMSEL_TEST_EXPECT");  // "made" or "failed"
  if (!stick || !archive || !expect) GTEST_SKIP() << "run by polkit_test.sh";
  ASSERT_NE(geteuid(), 0u) << "the job is to run as an ordinary user";
  Workspace work("job");
  ASSERT_EQ(symlink(archive, work.File("data.fba").c_str()), 0);
  ASSERT_EQ(symlink(TAMSEL_BIN_DIR "/fbinst", work.File("fbinst").c_str()), 0);
  work.DriveTable({std::string("G: removable ") + stick});
  RunProgram([&] {
    std::vector<std::string> entries;
    for (const auto& item : State(IDC_DISK_LIST).items) entries.push_back(Utf8(item));
    ASSERT_EQ(entries, std::vector<std::string>{"G:(USB可移动磁盘_总容量:128MB)"});
    SelectEntry(IDC_DISK_LIST, 0);
    Click(IDC_MAKE);
    BoxRecord confirm;
    ASSERT_TRUE(WaitForBox(confirm));
    AnswerBox(confirm, IDOK);
    if (std::string(expect) == "made") {
      EXPECT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }, 180000));
      for (const BoxRecord& box : Boxes()) EXPECT_EQ(box.TextUtf8().find("U盘系统制作失败"), std::string::npos);
    } else {
      BoxRecord failure;
      ASSERT_TRUE(WaitForBox(failure, 180000));
      // The box's text, then the tool's reason: the right was not granted.
      EXPECT_EQ(failure.TextUtf8().rfind("U盘系统制作失败,请检查U盘后重试!\n", 0), 0u) << failure.TextUtf8();
      EXPECT_NE(failure.TextUtf8().find("管理员权限"), std::string::npos) << failure.TextUtf8();
      AnswerBox(failure, IDOK);
    }
  });
}

}  // namespace
}  // namespace tamsel::test
