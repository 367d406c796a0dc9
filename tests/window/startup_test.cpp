// Start-up, the main window's layout, the About box and the ways the program ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/job_state.h"
#include "platform/ui/devnotify.h"
#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

TEST(Startup, WithDataFileShowsTheIdleMainWindow) {
  Workspace work("nested/folder");
  work.WriteDataFile();
  int code = RunProgram([&] {
    HWND main = MainWindow();
    EXPECT_EQ(Utf8(WindowTitle(main)), "Tamsel3.1精简版");
    SIZE client = ClientSize(main);
    EXPECT_NEAR(client.cx, 664, 1);
    EXPECT_NEAR(client.cy, 542, 1);
    OnUi([&] {
      EXPECT_EQ(IdleFlag.load(), 1);
      EXPECT_EQ(std::string(AppDirectory), work.Path() + "/");
      EXPECT_EQ(std::string(Dlg()->DataFilePath), work.Path() + "/data.fba");
      EXPECT_EQ(Dlg()->ExtendedSizeMb, 27);
      EXPECT_EQ(Dlg()->ListingMode, 1);
      EXPECT_EQ(Dlg()->TargetChosen, 0);
      CString hdd;
      hdd.LoadString(IDS_SCRIPT_HDD);
      EXPECT_EQ(Dlg()->MakeTemplate, hdd);
    });
    EXPECT_EQ(State(IDC_MODE_HDD).check, 1);
    EXPECT_EQ(State(IDC_MODE_ZIP).check, 0);
    EXPECT_EQ(State(IDC_HDD_SUPPORT).check, 0);
    EXPECT_FALSE(State(IDC_STATUS).visible);
    EXPECT_EQ(Utf8(State(IDC_DISK_LIST).text), "请选择USB可移动磁盘");
    EXPECT_EQ(FocusedId(), IDC_MAKE);
    EXPECT_TRUE(Boxes().empty());
  });
  EXPECT_EQ(code, 0);
}

// Every control sits where its dialog-unit rectangle says (7 x 13 pixel
// dialog base units of the 10-point dialog font at 96 DPI).
TEST(Startup, ControlsSitAtTheirDialogUnitRectangles) {
  struct Expected {
    int id, x, y, cx, cy;
  };
  const Expected controls[] = {
      {IDC_MAKE, 155, 263, 49, 13},      {IDC_EXPLORER1, 12, 82, 106, 192}, {IDC_REFRESH, 326, 91, 33, 13},
      {IDC_MODE_HDD, 174, 211, 54, 10},  {IDC_MODE_ZIP, 276, 211, 53, 10},  {IDC_RESTORE, 226, 263, 49, 13},
      {IDC_HDD_SUPPORT, 9, 315, 102, 8}, {IDC_UPDATE, 328, 313, 38, 11},    {IDC_EXIT, 297, 263, 49, 13},
  };
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    for (const Expected& c : controls) {
      SCOPED_TRACE(c.id);
      ControlState state = State(c.id);
      ASSERT_TRUE(state.exists);
      EXPECT_NEAR(state.rect.left, c.x * 7 / 4.0, 1);
      EXPECT_NEAR(state.rect.top, c.y * 13 / 8.0, 1);
      EXPECT_NEAR(state.rect.right - state.rect.left, c.cx * 7 / 4.0, 1);
      EXPECT_NEAR(state.rect.bottom - state.rect.top, c.cy * 13 / 8.0, 1);
      EXPECT_TRUE(state.visible);
    }
    // The combo box keeps its left edge and width; its height is the edit field's.
    ControlState list = State(IDC_DISK_LIST);
    EXPECT_NEAR(list.rect.left, 155 * 7 / 4.0, 1);
    EXPECT_NEAR(list.rect.top, 91 * 13 / 8.0, 1);
    EXPECT_NEAR(list.rect.right - list.rect.left, 165 * 7 / 4.0, 1);
    // The status text is hidden until a job starts.
    ControlState status = State(IDC_STATUS);
    EXPECT_FALSE(status.visible);
    EXPECT_NEAR(status.rect.left, 311 * 7 / 4.0, 1);
  });
}

TEST(Startup, WithoutDataFileTellsTheUserAndEnds) {
  Workspace work;
  BoxRecord box;
  HWND main = nullptr;
  int code = RunProgram(
      [&] {
        ASSERT_TRUE(WaitForBox(box));
        EXPECT_EQ(box.TextUtf8(), "系统数据文件丢失,请重新下载");
        EXPECT_EQ(box.caption, std::string(AfxGetApp()->m_pszAppName));
        EXPECT_EQ(box.type, MB_OK);
        OnUi([&] { main = AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr; });
        EXPECT_NE(box.owner, nullptr);
        EXPECT_EQ(box.owner, main);
        AnswerBox(box, IDOK);
        // The program ends without its window ever becoming usable.
        EXPECT_TRUE(WaitFor([] { return AfxGetMainWnd() == nullptr; }));
        EXPECT_FALSE(WasShown(main));
      },
      false);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Boxes().size(), 1u);
}

// The working folder must be readable, fit the program's paths in code page
// 936 (at most 259 bytes) and hold nothing that would change the scripts'
// lines. Anything else is refused before the window.
struct FolderCase {
  const char* name;
  std::string folder;
  bool remove;          // delete the folder while it is the current one
  const char* refusal;  // part of the refusal's text; null: accepted
};

class WorkingFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(WorkingFolder, IsRefusedUnlessItHoldsThePaths) {
  const FolderCase& c = GetParam();
  Workspace work(c.folder);
  if (c.refusal == nullptr) {
    ASSERT_EQ(work.Path().size(), 259u);
  }
  if (c.remove) {
    ASSERT_EQ(rmdir(work.Path().c_str()), 0);
  } else {
    work.WriteDataFile();
  }
  BoxRecord box;
  int code = RunProgram(
      [&] {
        ASSERT_TRUE(WaitForBox(box));
        AnswerBox(box, IDOK);
        EXPECT_TRUE(WaitFor([] { return AfxGetMainWnd() == nullptr; }));
      },
      false);
  if (c.refusal != nullptr) {
    EXPECT_NE(box.TextUtf8().find(c.refusal), std::string::npos) << box.TextUtf8();
    EXPECT_EQ(box.type, MB_ICONHAND | MB_OK);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_NE(code, 0);
  } else {
    // Accepted; the data file's own path is then too long to open.
    EXPECT_EQ(box.TextUtf8(), "系统数据文件丢失,请重新下载");
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(Boxes().size(), 1u);
}

const size_t kRoot = std::string("/tmp/tamsel-test-XXXXXX/").size();
INSTANTIATE_TEST_SUITE_P(
    Startup, WorkingFolder,
    testing::Values(FolderCase{"Longest", std::string(259 - kRoot, 'a'), false, nullptr},
                    FolderCase{"TooLong", std::string(260 - kRoot, 'a'), false, "目录路径太长(不能超过259个字节)"},
                    FolderCase{"NotInCodePage", "emoji \xF0\x9F\x98\x80", false, "无法表示的字符"},
                    FolderCase{"LineBreak", "w\nfbinst H: format --raw --force", false, "换行、控制字符或双引号"},
                    FolderCase{"Quote", "w\" >injected.txt \"", false, "换行、控制字符或双引号"},
                    FolderCase{"Tab", "w\tx", false, "换行、控制字符或双引号"},
                    FolderCase{"Deleted", "gone", true, "无法读取当前工作目录"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST(Startup, DataFileHeldOpenForWritingCountsAsMissing) {
  Workspace work;
  work.WriteDataFile();
  // Another process writes the file.
  pid_t writer = fork();
  if (writer == 0) {
    FILE* f = std::fopen("data.fba", "a");
    (void)f;
    pause();
    _exit(0);
  }
  usleep(200 * 1000);
  BoxRecord box;
  RunProgram(
      [&] {
        ASSERT_TRUE(WaitForBox(box));
        EXPECT_EQ(box.TextUtf8(), "系统数据文件丢失,请重新下载");
        AnswerBox(box, IDOK);
      },
      false);
  kill(writer, SIGKILL);
}

// A data file that is no regular file is missing too, and start-up does not
// wait on it.
TEST(Startup, SpecialDataFileCountsAsMissing) {
  const struct {
    const char* kind;
    std::function<int()> make;
  } cases[] = {
      {"fifo", [] { return mkfifo("data.fba", 0600); }},
      {"device", [] { return symlink("/dev/zero", "data.fba"); }},
      {"folder", [] { return mkdir("data.fba", 0700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Workspace work;
    ASSERT_EQ(c.make(), 0);
    BoxRecord box;
    RunProgram(
        [&] {
          ASSERT_TRUE(WaitForBox(box));
          EXPECT_EQ(box.TextUtf8(), "系统数据文件丢失,请重新下载");
          AnswerBox(box, IDOK);
        },
        false);
  }
}

TEST(Startup, AppDirectoryAtTheRootHasOneSlash) {
  Workspace work;
  ASSERT_EQ(chdir("/"), 0);
  BoxRecord box;
  RunProgram(
      [&] {
        if (WaitForBox(box, 3000)) {
          OnUi([&] {
            EXPECT_EQ(std::string(AppDirectory), "/");
            EXPECT_EQ(std::string(Dlg()->DataFilePath), "/data.fba");
          });
          AnswerBox(box, IDOK);
        } else {
          OnUi([&] { EXPECT_EQ(std::string(AppDirectory), "/"); });
        }
      },
      false);
}

TEST(Startup, SystemMenuEndsWithTheAboutItem) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    std::vector<MenuEntry> menu = SystemMenu();
    ASSERT_GE(menu.size(), 2u);
    const MenuEntry& separator = menu[menu.size() - 2];
    const MenuEntry& about = menu.back();
    EXPECT_TRUE(separator.flags & MF_SEPARATOR);
    EXPECT_EQ(about.id, static_cast<UINT_PTR>(IDM_ABOUTBOX));
    EXPECT_EQ(Utf8(about.text), "关于 Tamsel3.1精简版(&A)...");
  });
}

// Boxes without an owner leave the window usable, so a second box can open
// above the first; answering the first takes it off the screen at once.
TEST(Startup, NestedBoxesWithoutOwner) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    HWND main = MainWindow();
    OnUi([] { Dlg()->TargetChosen = 1; });
    Click(IDC_MAKE);
    BoxRecord first;
    ASSERT_TRUE(WaitForBox(first));
    EXPECT_TRUE(IsEnabled(main));
    Click(IDC_RESTORE);
    BoxRecord second;
    ASSERT_TRUE(WaitForBox(second));
    ASSERT_NE(second.box, first.box);
    AnswerBox(first, IDCANCEL);
    EXPECT_FALSE(IsShownOnScreen(first.box));
    EXPECT_TRUE(IsShownOnScreen(second.box));
    EXPECT_TRUE(IsEnabled(main));
    AnswerBox(second, IDCANCEL);
    EXPECT_TRUE(WaitFor([] { return OpenBoxes().empty(); }));
    EXPECT_EQ(Boxes().size(), 2u);
    OnUi([] { EXPECT_EQ(IdleFlag.load(), 1); });  // both cancelled: no job
  });
}

// Space clicks a skinned button when it is released, once however long it is
// held: the repeated presses of a held key must not reach the box it opens.
TEST(Startup, HeldSpaceClicksAButtonOnce) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    // No target yet: the box owned by the window disables it for a while;
    // the keyboard is back on the button afterwards.
    ControlKey(IDC_MAKE, kKeySpace, true);
    ControlKey(IDC_MAKE, kKeySpace, false);
    BoxRecord prompt;
    ASSERT_TRUE(WaitForBox(prompt));
    EXPECT_EQ(prompt.TextUtf8(), "请选择USB可移动磁盘!");
    EXPECT_FALSE(IsEnabled(MainWindow()));
    AnswerBox(prompt, IDOK);
    for (int i = 0; i < 200 && FocusedId() != IDC_MAKE; ++i) usleep(10 * 1000);
    EXPECT_EQ(FocusedId(), IDC_MAKE);

    size_t before = Boxes().size();
    OnUi([] { Dlg()->TargetChosen = 1; });
    for (int repeat = 0; repeat < 3; ++repeat) ControlKey(IDC_MAKE, kKeySpace, true);
    EXPECT_EQ(Boxes().size(), before);
    ControlKey(IDC_MAKE, kKeySpace, false);
    BoxRecord confirm;
    ASSERT_TRUE(WaitForBox(confirm));
    EXPECT_EQ(confirm.type, MB_ICONWARNING | MB_OKCANCEL);
    ControlKey(IDC_MAKE, kKeySpace, false);  // a stray release clicks nothing
    EXPECT_EQ(Boxes().size(), before + 1);
    AnswerBox(confirm, IDCANCEL);
    OnUi([] { EXPECT_EQ(IdleFlag.load(), 1); });
    // The keyboard is back on the button.
    for (int i = 0; i < 200 && FocusedId() != IDC_MAKE; ++i) usleep(10 * 1000);
    EXPECT_EQ(FocusedId(), IDC_MAKE);
  });
}

TEST(Startup, AboutBoxOpensOwnedAndReturnsToTheMainWindow) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    HWND main = MainWindow();
    SystemCommand(IDM_ABOUTBOX);
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      about = TopDialog();
      return about != nullptr && about != main;
    }));
    EXPECT_EQ(Utf8(WindowTitle(about)), "关于Tamsel制作工具");
    EXPECT_FALSE(IsEnabled(main));
    PressKey(kKeyEscape, false, false, about);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }));
    EXPECT_TRUE(IsEnabled(main));
    EXPECT_EQ(Utf8(WindowTitle(main)), "Tamsel3.1精简版");
    // The keyboard focus is back in the main window.
    for (int i = 0; i < 200 && FocusedId() != IDC_MAKE; ++i) usleep(10 * 1000);
    EXPECT_EQ(FocusedId(), IDC_MAKE);
  });
}

TEST(Startup, EscapeEndsTheProgramEvenDuringAJob) {
  Workspace work;
  work.WriteDataFile();
  int code = RunProgram([&] {
    OnUi([] { IdleFlag = 0; });
    PressKey(kKeyEscape);
    EXPECT_TRUE(WaitFor([] { return AfxGetMainWnd() == nullptr; }));
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Boxes().empty());
}

TEST(Startup, CloseWhileAJobIsPendingOnlyWarns) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    OnUi([] { IdleFlag = 0; });
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(way);
      if (way == 0) Click(IDC_EXIT);
      if (way == 1) SystemCommand(SC_CLOSE);
      if (way == 2) PressKey(kKeyF4, false, true);
      BoxRecord box;
      ASSERT_TRUE(WaitForBox(box));
      ExpectWarningBox(box, "U盘系统正在制作中，请勿退出!");
      EXPECT_TRUE(IsEnabled(MainWindow()));  // a box without owner leaves the window usable
      AnswerBox(box, IDOK);
      EXPECT_NE(MainWindow(), nullptr);
    }
  });
}

// Device registration fails: initialisation stops after it, the window shows
// without anything of the later steps, and every command that tests IdleFlag
// says a job is in progress until a device arrives.
TEST(Startup, FailedDeviceRegistrationLeavesTheWindowBusyUntilADeviceArrives) {
  Workspace work;
  work.WriteDataFile();
  work.DriveTable({"G: removable " + work.Image("stick.img", 64ull << 20)});
  FailDeviceRegistrations(1);
  int code = RunProgram([&] {
    OnUi([] {
      EXPECT_EQ(IdleFlag.load(), 0);
      EXPECT_TRUE(AppDirectory.IsEmpty());
      EXPECT_TRUE(Dlg()->DataFilePath.IsEmpty());
      EXPECT_TRUE(Dlg()->MakeTemplate.IsEmpty());
      EXPECT_EQ(Dlg()->ExtendedSizeMb, 0);
      EXPECT_FALSE(Dlg()->MakeButton.HasImages());
      EXPECT_FALSE(Dlg()->Animation.CanvasReady);
      EXPECT_EQ(Dlg()->DialogDc, nullptr);
    });
    EXPECT_TRUE(State(IDC_DISK_LIST).items.empty());
    EXPECT_EQ(State(IDC_MODE_HDD).check, 0);
    EXPECT_EQ(State(IDC_MODE_ZIP).check, 0);
    EXPECT_TRUE(Boxes().empty());

    const std::pair<int, const char*> refusals[] = {
        {IDC_MAKE, "U盘系统正在运行中,请勿制作!"},
        {IDC_RESTORE, "U盘系统正在运行中,请勿点击还原!"},
        {IDC_EXIT, "U盘系统正在制作中，请勿退出!"},
    };
    for (const auto& [button, text] : refusals) {
      SCOPED_TRACE(text);
      Click(button);
      BoxRecord box;
      ASSERT_TRUE(WaitForBox(box));
      ExpectWarningBox(box, text);
      AnswerBox(box, IDOK);
      EXPECT_NE(MainWindow(), nullptr);
    }

    // A device arrival ends the "job": IdleFlag 1 and the success message.
    DeviceEvent(DBT_DEVICEARRIVAL);
    BoxRecord success;
    ASSERT_TRUE(WaitForBox(success));
    EXPECT_EQ(success.TextUtf8(), "恭喜您,U盘系统制作/还原成功!");
    EXPECT_EQ(OnUiValue<int>([] { return IdleFlag.load(); }), 1);
    AnswerBox(success, IDOK);
    EXPECT_TRUE(OnUiValue<bool>([] { return AppDirectory.IsEmpty(); }));

    // The dialog's Cancel command still ends the program.
    PressKey(kKeyEscape);
    EXPECT_TRUE(WaitFor([] { return AfxGetMainWnd() == nullptr; }));
  });
  EXPECT_EQ(code, 0);
}

// way: 0 exit button, 1 system menu close, 2 Alt+F4. When registration
// fails, close ends the program once a device has arrived.
void RunAndExitThrough(int way, bool registration_fails = false) {
  Workspace work;
  work.WriteDataFile();
  if (registration_fails) FailDeviceRegistrations(1);
  RunProgram([&] {
    if (registration_fails) {
      DeviceEvent(DBT_DEVICEARRIVAL);
      BoxRecord success;
      if (WaitForBox(success)) AnswerBox(success, IDOK);
    }
    if (way == 0) Click(IDC_EXIT);
    if (way == 1) SystemCommand(SC_CLOSE);
    if (way == 2) PressKey(kKeyF4, false, true);
    sleep(10);
  });
  std::exit(3);  // not reached when the program ends the process
}

TEST(StartupDeathTest, ExitButtonAndCloseEndTheProcessWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExitThrough(0), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunAndExitThrough(1), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunAndExitThrough(2), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunAndExitThrough(0, true), testing::ExitedWithCode(0), "");
}

TEST(Startup, RadioButtonsFormOneGroupWithoutTabStops) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    // The widgets show the buttons' states, the cleared one included.
    auto expect_shown = [](int hdd, int zip) {
      EXPECT_EQ(State(IDC_MODE_HDD).check, hdd);
      EXPECT_EQ(State(IDC_MODE_ZIP).check, zip);
      EXPECT_EQ(State(IDC_MODE_HDD).shown_check, hdd);
      EXPECT_EQ(State(IDC_MODE_ZIP).shown_check, zip);
    };
    expect_shown(1, 0);
    Click(IDC_MODE_ZIP);
    expect_shown(0, 1);
    CString zip;
    OnUi([&] { zip.LoadString(IDS_SCRIPT_ZIP); });
    EXPECT_EQ(OnUiValue<CString>([] { return Dlg()->MakeTemplate; }), zip);
    Click(IDC_MODE_HDD);
    expect_shown(1, 0);
    // Tab walks the controls with WS_TABSTOP in template order and never stops on the radio buttons.
    std::vector<int> order;
    for (int i = 0; i < 9; ++i) {
      order.push_back(FocusedId());
      PressKey(kKeyTab);
    }
    const std::vector<int> expected = {IDC_MAKE,        IDC_EXPLORER1, IDC_REFRESH, IDC_RESTORE, IDC_DISK_LIST,
                                       IDC_HDD_SUPPORT, IDC_UPDATE,    IDC_EXIT,    IDC_MAKE};
    EXPECT_EQ(order, expected);
  });
}

}  // namespace
}  // namespace tamsel::test
