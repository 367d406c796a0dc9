// Make and restore jobs end to end: the script written, the disk tool called
// through the command interpreter, and the stages the user is led through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "app/job_state.h"
#include "platform/ui/thread.h"
#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  return text;
}

std::string Status() { return Utf8(State(IDC_STATUS).text); }
int Idle() { return OnUiValue<int>([] { return IdleFlag.load(); }); }

// Which program picture the animation control holds, told apart by kind,
// frame count and size; 0 when none is loaded or none matches.
int Picture() {
  struct Known {
    int id;
    BOOL gif;
    size_t frames;  // 0: one frame, shown as a still picture
    int width, height;
  };
  static const Known known[] = {
      {IDR_GIF_IDLE, TRUE, 0, 266, 26},
      {IDR_GIF_WORKING, TRUE, 16, 266, 26},
      {IDR_GIF_SUCCESS, TRUE, 0, 264, 24},
      {IDR_GIF_EJECT, FALSE, 0, 264, 24},  // a bitmap
  };
  return OnUiValue<int>([] {
    const CPictureEx& p = Dlg()->Animation;
    if (!p.CanvasReady) return 0;
    for (const Known& k : known) {
      if (p.IsGif == k.gif && p.Frames.size() == k.frames && (k.frames > 0 || p.StillPicture != nullptr) &&
          p.PictureWidth == k.width && p.PictureHeight == k.height) {
        return k.id;
      }
    }
    return 0;
  });
}
bool Animating() { return OnUiValue<bool>([] { return Dlg()->Animation.PlaybackThread != nullptr; }); }

class Jobs : public testing::Test {
 protected:
  explicit Jobs(const std::string& folder = "t a&b") : work_(folder) {
    work_.WriteDataFile();
    image_ = work_.Image("stick.img", 64ull << 20);
    table_ = "G: removable " + image_;
    work_.DriveTable({table_});
    work_.FakeTool(0);
  }

  // Chooses G: and confirms a make (or restore) of it.
  void StartJob(int button) {
    SelectEntry(IDC_DISK_LIST, 0);
    Click(button);
    BoxRecord confirm;
    ASSERT_TRUE(WaitForBox(confirm));
    EXPECT_EQ(confirm.type, MB_ICONWARNING | MB_OKCANCEL);
    EXPECT_EQ(confirm.owner, nullptr);
    AnswerBox(confirm, IDOK);
  }

  std::string Dir() const { return work_.Path() + "/"; }

  Workspace work_;
  std::string image_;
  std::string table_;
};

TEST_F(Jobs, MakeRunsTheFourToolCallsAndLeadsThroughEjectAndReinsert) {
  RunProgram([&] {
    EXPECT_EQ(Picture(), IDR_GIF_IDLE);
    work_.WriteFile("hold", "");  // keeps the tool running until the stage is seen
    StartJob(IDC_MAKE);
    EXPECT_EQ(Status(), "正在制作中...");
    EXPECT_TRUE(State(IDC_STATUS).visible);
    EXPECT_EQ(Picture(), IDR_GIF_WORKING);
    EXPECT_TRUE(Animating());
    work_.Remove("hold");
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
    EXPECT_EQ(Idle(), 0);
    EXPECT_EQ(Picture(), IDR_GIF_EJECT);
    EXPECT_FALSE(Animating());
    EXPECT_FALSE(work_.Exists("command.bat"));

    const std::string expected_script = Joined({
        "@echo off",
        "path=" + Dir(),
        "fbinst G: format --extended 27m --force --fat32 --align --primary 14m",
        "fbinst G: clear",
        "fbinst G: load \"" + Dir() + "data.fba\"",
        "fbinst G: pack",
        "exit",
    });
    EXPECT_EQ(work_.Read("seen-command.bat"), expected_script);
    const std::vector<std::vector<std::string>> expected_calls = {
        {"G:", "format", "--extended", "27m", "--force", "--fat32", "--align", "--primary", "14m"},
        {"G:", "clear"},
        {"G:", "load", Dir() + "data.fba"},
        {"G:", "pack"},
    };
    EXPECT_EQ(work_.ToolCalls(), expected_calls);

    // Pulling the drive (its table line goes away) asks to plug it in again.
    work_.DriveTable({});
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请再次插入U盘"; }));
    EXPECT_EQ(Picture(), IDR_GIF_EJECT);
    work_.DriveTable({table_});
    BoxRecord success;
    ASSERT_TRUE(WaitForBox(success));
    EXPECT_EQ(success.TextUtf8(), "恭喜您,U盘系统制作/还原成功!");
    EXPECT_EQ(success.CaptionUtf8(), "Tamsel制作工具");
    EXPECT_EQ(success.type, MB_ICONINFORMATION);
    EXPECT_EQ(success.owner, nullptr);
    EXPECT_EQ(Idle(), 1);
    EXPECT_FALSE(State(IDC_STATUS).visible);
    EXPECT_EQ(Picture(), IDR_GIF_SUCCESS);
    AnswerBox(success, IDOK);
    // The target must be chosen again for the next make.
    OnUi([] { EXPECT_EQ(Dlg()->TargetChosen, 0); });
  });
}

TEST_F(Jobs, ZipModeAndRestoreUseTheirTemplates) {
  RunProgram([&] {
    Click(IDC_MODE_ZIP);
    StartJob(IDC_MAKE);
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
    EXPECT_EQ(work_.ToolCalls().at(0),
              (std::vector<std::string>{"G:", "format", "--extended", "27m", "--force", "--zip", "--fat32", "--align",
                                        "--primary", "14m"}));
    DeviceEvent(DBT_DEVICEARRIVAL);
    BoxRecord success;
    ASSERT_TRUE(WaitForBox(success));
    AnswerBox(success, IDOK);

    work_.Remove("fbinst.log");
    work_.WriteFile("hold", "");
    StartJob(IDC_RESTORE);
    EXPECT_EQ(Status(), "正在还原中...");
    work_.Remove("hold");
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
    EXPECT_EQ(work_.Read("seen-destro.bat"),
              Joined({"@echo off", "path=" + Dir(), "fbinst G: format --raw --force", "exit"}));
    EXPECT_EQ(work_.ToolCalls(), (std::vector<std::vector<std::string>>{{"G:", "format", "--raw", "--force"}}));
    EXPECT_FALSE(work_.Exists("destro.bat"));
    DeviceEvent(DBT_DEVICEARRIVAL);
    ASSERT_TRUE(WaitForBox(success));
    AnswerBox(success, IDOK);
    // A restore keeps the choice: a second restore needs no new selection.
    OnUi([] { EXPECT_EQ(Dlg()->TargetChosen, 1); });

    // USB-HDD chosen again: the next make is built from the HDD template.
    Click(IDC_MODE_HDD);
    EXPECT_EQ(State(IDC_MODE_HDD).check, 1);
    EXPECT_EQ(State(IDC_MODE_ZIP).check, 0);
    work_.Remove("fbinst.log");
    StartJob(IDC_MAKE);
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
    EXPECT_EQ(work_.Read("seen-command.bat").find("--zip"), std::string::npos);
    EXPECT_EQ(work_.ToolCalls().at(0),
              (std::vector<std::string>{"G:", "format", "--extended", "27m", "--force", "--fat32", "--align",
                                        "--primary", "14m"}));
    DeviceEvent(DBT_DEVICEARRIVAL);
    ASSERT_TRUE(WaitForBox(success));
    AnswerBox(success, IDOK);
  });
}

TEST_F(Jobs, AFailingToolEndsInTheFailureBox) {
  struct Case {
    int button;
    bool tool_missing;
    const char* message;
  };
  const Case cases[] = {
      {IDC_MAKE, false, "U盘系统制作失败,请检查U盘后重试!"},
      {IDC_MAKE, true,
       "U盘系统制作失败,请检查U盘后重试!\n"
       "'fbinst' 不是内部或外部命令,也不是可运行的程序或批处理文件。"},
      {IDC_RESTORE, false, "U盘还原失败,请检查U盘后重试!"},
  };
  RunProgram([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      if (c.tool_missing) work_.Remove("fbinst");
      else work_.FakeTool(1);
      StartJob(c.button);
      BoxRecord failure;
      ASSERT_TRUE(WaitForBox(failure));
      ExpectWarningBox(failure, c.message);
      EXPECT_EQ(Idle(), 1);
      EXPECT_FALSE(State(IDC_STATUS).visible);
      EXPECT_EQ(Picture(), IDR_GIF_IDLE);
      EXPECT_FALSE(work_.Exists("command.bat"));
      EXPECT_FALSE(work_.Exists("destro.bat"));
      AnswerBox(failure, IDOK);
      // No eject cycle follows: a device arrival changes nothing.
      DeviceEvent(DBT_DEVICEARRIVAL);
      usleep(100 * 1000);
      EXPECT_TRUE(OpenBoxes().empty());
    }
  });
  for (const BoxRecord& box : Boxes()) EXPECT_NE(box.TextUtf8(), "恭喜您,U盘系统制作/还原成功!");
}

// Whichever one of the tool calls fails, the job ends in the failure box
// with the tool's reason; the calls after it still run, and their success
// does not turn the job into one that leads on to the success message.
TEST_F(Jobs, AnySingleFailedToolCallFailsTheJob) {
  struct Case {
    int button;
    const char* command;
    const char* box;
    size_t calls;
  };
  const Case cases[] = {
      {IDC_MAKE, "format", "U盘系统制作失败,请检查U盘后重试!", 4},
      {IDC_MAKE, "clear", "U盘系统制作失败,请检查U盘后重试!", 4},
      {IDC_MAKE, "load", "U盘系统制作失败,请检查U盘后重试!", 4},
      {IDC_MAKE, "pack", "U盘系统制作失败,请检查U盘后重试!", 4},
      {IDC_RESTORE, "format", "U盘还原失败,请检查U盘后重试!", 1},
  };
  RunProgram([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.command) + (c.button == IDC_MAKE ? " in a make" : " in a restore"));
      const std::string reason = std::string("fbinst: G: 无法完成") + c.command + "(测试)";
      work_.Remove("fbinst.log");
      work_.FakeToolFailing(c.command, reason);
      StartJob(c.button);
      BoxRecord failure;
      ASSERT_TRUE(WaitForBox(failure, 10000));
      // The box's text, then the reason; the progress line stays out.
      ExpectWarningBox(failure, std::string(c.box) + "\n" + reason);
      EXPECT_EQ(work_.ToolCalls().size(), c.calls);
      EXPECT_EQ(Idle(), 1);
      EXPECT_FALSE(State(IDC_STATUS).visible);
      EXPECT_EQ(Picture(), IDR_GIF_IDLE);
      AnswerBox(failure, IDOK);
      DeviceEvent(DBT_DEVICEARRIVAL);
      usleep(100 * 1000);
      EXPECT_TRUE(OpenBoxes().empty());
    }
  });
  for (const BoxRecord& box : Boxes()) EXPECT_NE(box.TextUtf8(), "恭喜您,U盘系统制作/还原成功!");
}

TEST_F(Jobs, DeviceEventsWhileTheScriptRunsChangeNothing) {
  work_.WriteFile("hold", "");
  RunProgram([&] {
    StartJob(IDC_MAKE);
    ASSERT_TRUE(WaitFor([&] { return work_.Exists("fbinst.log"); }));
    work_.DriveTable({});
    DeviceEvent(DBT_DEVICEREMOVECOMPLETE);
    work_.DriveTable({table_});
    DeviceEvent(DBT_DEVICEARRIVAL);
    usleep(300 * 1000);
    EXPECT_EQ(Status(), "正在制作中...");
    EXPECT_EQ(Idle(), 0);
    EXPECT_TRUE(OpenBoxes().empty());
    // A second job is refused while this one runs.
    Click(IDC_RESTORE);
    BoxRecord refusal;
    ASSERT_TRUE(WaitForBox(refusal));
    EXPECT_EQ(refusal.TextUtf8(), "U盘系统正在运行中,请勿点击还原!");
    AnswerBox(refusal, IDOK);
    work_.Remove("hold");
    EXPECT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
  });
}

TEST_F(Jobs, RefusalsChangeNothing) {
  RunProgram([&] {
    // No target chosen yet.
    for (int button : {IDC_MAKE, IDC_RESTORE}) {
      Click(button);
      BoxRecord box;
      ASSERT_TRUE(WaitForBox(box));
      EXPECT_EQ(box.TextUtf8(), "请选择USB可移动磁盘!");
      EXPECT_EQ(box.CaptionUtf8(), "Tamsel制作工具");
      EXPECT_EQ(box.type, MB_OK);
      EXPECT_EQ(box.owner, MainWindow());
      EXPECT_FALSE(IsEnabled(MainWindow()));  // an owned box disables its owner
      AnswerBox(box, IDOK);
      EXPECT_TRUE(IsEnabled(MainWindow()));
    }
    // The user cancels the confirmation.
    SelectEntry(IDC_DISK_LIST, 0);
    Click(IDC_MAKE);
    BoxRecord confirm;
    ASSERT_TRUE(WaitForBox(confirm));
    EXPECT_EQ(confirm.TextUtf8(), "本操作将会破坏U盘或者移动硬盘原有数据,且不可恢复,还要继续本操作吗？");
    AnswerBox(confirm, IDCANCEL);
    // A job started while the confirmation was open: the confirmed command is refused.
    const std::pair<int, const char*> busy_warnings[] = {
        {IDC_MAKE, "U盘系统正在运行中,请勿制作!"},
        {IDC_RESTORE, "U盘系统正在运行中,请勿点击还原!"},
    };
    for (const auto& [button, warning] : busy_warnings) {
      SCOPED_TRACE(warning);
      Click(button);
      ASSERT_TRUE(WaitForBox(confirm));
      OnUi([] { IdleFlag = 0; });
      AnswerBox(confirm, IDOK);
      BoxRecord refusal;
      ASSERT_TRUE(WaitForBox(refusal));
      ExpectWarningBox(refusal, warning);
      AnswerBox(refusal, IDOK);
      OnUi([] { IdleFlag = 1; });
      EXPECT_FALSE(work_.Exists("command.bat"));
      EXPECT_FALSE(work_.Exists("destro.bat"));
      EXPECT_FALSE(work_.Exists("fbinst.log"));
      EXPECT_FALSE(State(IDC_STATUS).visible);
      EXPECT_EQ(Picture(), IDR_GIF_IDLE);
    }
  });
}

// Two confirmations open at once (they have no owner): the one answered first
// starts its job, and the other is then refused instead of starting a second
// job on the same disk.
TEST_F(Jobs, AJobStartedWhileAConfirmationIsOpenMakesItRefuse) {
  struct Case {
    int first, second;  // first's confirmation stays open while second's job starts
    const char* refusal;
    const char* running;
    size_t tool_calls;
  };
  const Case cases[] = {
      {IDC_RESTORE, IDC_MAKE, "U盘系统正在运行中,请勿点击还原!", "正在制作中...", 4},
      {IDC_MAKE, IDC_RESTORE, "U盘系统正在运行中,请勿制作!", "正在还原中...", 1},
  };
  RunProgram([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.refusal);
      work_.Remove("fbinst.log");
      work_.WriteFile("hold", "");
      SelectEntry(IDC_DISK_LIST, 0);
      Click(c.first);
      BoxRecord first;
      ASSERT_TRUE(WaitForBox(first));
      Click(c.second);
      std::vector<BoxRecord> open = OpenBoxes();
      ASSERT_EQ(open.size(), 2u);
      AnswerBox(open.back(), IDOK);
      EXPECT_EQ(Status(), c.running);
      EXPECT_EQ(Idle(), 0);

      AnswerBox(first, IDOK);
      BoxRecord refusal;
      ASSERT_TRUE(WaitForBox(refusal));
      EXPECT_EQ(refusal.TextUtf8(), c.refusal);
      AnswerBox(refusal, IDOK);
      EXPECT_EQ(Status(), c.running);
      EXPECT_FALSE(work_.Exists(c.first == IDC_MAKE ? "command.bat" : "destro.bat"));

      work_.Remove("hold");
      ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
      EXPECT_EQ(work_.ToolCalls().size(), c.tool_calls);
      DeviceEvent(DBT_DEVICEARRIVAL);
      BoxRecord success;
      ASSERT_TRUE(WaitForBox(success));
      AnswerBox(success, IDOK);
    }
  });
}

TEST_F(Jobs, ARunnerThatCannotBeCreatedLeavesTheWindowIdle) {
  RunProgram([&] {
    for (int button : {IDC_MAKE, IDC_RESTORE}) {
      // A stale script from an earlier run is overwritten and then deleted.
      work_.WriteFile(button == IDC_MAKE ? "command.bat" : "destro.bat", "stale");
      FailThreadCreations(1);
      StartJob(button);
      BoxRecord warning;
      ASSERT_TRUE(WaitForBox(warning));
      ExpectWarningBox(warning, "无法启动后台任务,请稍后重试!");
      // The script is gone by the time the warning shows.
      EXPECT_FALSE(work_.Exists("command.bat"));
      EXPECT_FALSE(work_.Exists("destro.bat"));
      AnswerBox(warning, IDOK);
      EXPECT_EQ(Idle(), 1);
      EXPECT_FALSE(State(IDC_STATUS).visible);
      EXPECT_EQ(Picture(), IDR_GIF_IDLE);
      EXPECT_FALSE(work_.Exists("fbinst.log"));
    }
  });
}

TEST_F(Jobs, AScriptThatCannotBeWrittenIsReportedAndNothingStarts) {
  ASSERT_EQ(mkdir(work_.File("command.bat").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(work_.File("destro.bat").c_str(), 0755), 0);
  RunProgram([&] {
    for (int button : {IDC_MAKE, IDC_RESTORE}) {
      StartJob(button);
      BoxRecord error;
      ASSERT_TRUE(WaitForBox(error));
      EXPECT_EQ(error.type & MB_ICONMASK, MB_ICONHAND);
      EXPECT_NE(error.TextUtf8().find(button == IDC_MAKE ? "command.bat" : "destro.bat"), std::string::npos);
      AnswerBox(error, IDOK);
      EXPECT_EQ(Idle(), 1);
      EXPECT_FALSE(State(IDC_STATUS).visible);
      EXPECT_FALSE(work_.Exists("fbinst.log"));
    }
  });
}

// Another program writes the script file: the job is refused, and the file
// keeps what that program put in it.
TEST_F(Jobs, AScriptHeldOpenByAnotherProgramIsLeftAsItWas) {
  RunProgram([&] {
    for (int button : {IDC_MAKE, IDC_RESTORE}) {
      std::string name = button == IDC_MAKE ? "command.bat" : "destro.bat";
      SCOPED_TRACE(name);
      work_.WriteFile(name, "another program's text");
      std::string path = work_.File(name);
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      pid_t holder = fork();
      if (holder == 0) {
        char opened = open(path.c_str(), O_WRONLY | O_APPEND) >= 0 ? 1 : 0;
        ssize_t ignored = write(ready[1], &opened, 1);
        (void)ignored;
        pause();
        _exit(0);
      }
      ASSERT_GT(holder, 0);
      close(ready[1]);
      char opened = 0;
      ASSERT_EQ(read(ready[0], &opened, 1), 1);
      close(ready[0]);
      ASSERT_EQ(opened, 1);
      StartJob(button);
      BoxRecord error;
      ASSERT_TRUE(WaitForBox(error));
      EXPECT_EQ(error.type & MB_ICONMASK, MB_ICONHAND);
      EXPECT_NE(error.TextUtf8().find(name), std::string::npos) << error.TextUtf8();
      AnswerBox(error, IDOK);
      EXPECT_EQ(work_.Read(name), "another program's text");
      EXPECT_FALSE(work_.Exists("fbinst.log"));
      EXPECT_EQ(Idle(), 1);
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
      work_.Remove(name);
    }
  });
}

TEST_F(Jobs, ToolModeTargetFillsEveryPlaceholder) {
  RunProgram([&] {
    OnUi([] {
      Dlg()->ListingMode = 0;
      Dlg()->ToolTarget = "(hd1)";
      Dlg()->TargetChosen = 1;
    });
    Click(IDC_MAKE);
    BoxRecord confirm;
    ASSERT_TRUE(WaitForBox(confirm));
    AnswerBox(confirm, IDOK);
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
    auto calls = work_.ToolCalls();
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& call : calls) EXPECT_EQ(call.at(0), "(hd1)");
  });
}

// Later placeholders are searched in what earlier ones put in; a placeholder
// is only found on a character boundary of the GBK text.
class PlaceholderFolders : public Jobs {
 protected:
  PlaceholderFolders() : Jobs(FolderName()) {}
  static std::string FolderName() {
    // "fbasize", then a double-byte character whose trail byte is 'p' followed by "athload".
    return Utf8("fbasize") + Utf8(std::string("\xB0\x70", 2)) + "athload";
  }
};

TEST_F(PlaceholderFolders, ReplacementFollowsTheTextRules) {
  RunProgram([&] {
    StartJob(IDC_MAKE);
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
    std::string script = Utf8(work_.Read("seen-command.bat"));
    std::string folder = work_.Path();
    std::string replaced = folder;
    replaced.replace(replaced.find("fbasize"), 7, "27");
    EXPECT_NE(script.find("path=" + replaced + "/\r\n"), std::string::npos) << script;
    EXPECT_NE(script.find("load \"" + replaced + "/data.fba\""), std::string::npos) << script;
  });
}

}  // namespace
}  // namespace tamsel::test
