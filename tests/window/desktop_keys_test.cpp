// The keyboard on a desktop with a window manager: the tab order after mouse
// clicks, and the system menu where the window manager keeps Alt+Space.
#include <gtest/gtest.h>

#include "desktop.h"
#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

bool FocusReaches(int id) {
  return WaitFor([id] { return FocusedId() == id; }, 3000);
}

std::string Name(int id) {
  switch (id) {
    case IDC_MAKE: return "make";
    case IDC_REFRESH: return "refresh";
    case IDC_RESTORE: return "restore";
    case IDC_DISK_LIST: return "list";
    case IDC_HDD_SUPPORT: return "hdd support";
    case IDC_MODE_HDD: return "USB-HDD";
    case IDC_MODE_ZIP: return "USB-ZIP";
    default: return std::to_string(id);
  }
}

class DesktopKeys : public testing::Test {
 protected:
  DesktopKeys() {
    work_.WriteDataFile();
    table_ = "G: removable " + work_.Image("stick.img", 64ull << 20);
    work_.DriveTable({table_});
    work_.FakeTool(0);
  }
  Workspace work_;
  std::string table_;
};

// Tab and Shift+Tab go on from the control a mouse click put the keyboard
// on, in template order, passing over the radio buttons.
TEST_F(DesktopKeys, TabGoesOnFromTheClickedControl) {
  RunProgram([&] {
    ASSERT_TRUE(Activate(MainWindow()));
    struct Case {
      int clicked;
      int next;
      int previous;
    } cases[] = {
        {IDC_MODE_ZIP, IDC_RESTORE, IDC_REFRESH},
        {IDC_MODE_HDD, IDC_RESTORE, IDC_REFRESH},
        {IDC_DISK_LIST, IDC_HDD_SUPPORT, IDC_RESTORE},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(Name(c.clicked));
      MouseClick(c.clicked, 1, nullptr, POINT{30, -1});
      ASSERT_TRUE(FocusReaches(c.clicked)) << "focus on " << Name(FocusedId());
      Keys("Tab");
      EXPECT_TRUE(FocusReaches(c.next)) << "focus on " << Name(FocusedId());
      MouseClick(c.clicked, 1, nullptr, POINT{30, -1});
      ASSERT_TRUE(FocusReaches(c.clicked));
      Keys("shift+Tab");
      EXPECT_TRUE(FocusReaches(c.previous)) << "focus on " << Name(FocusedId());
    }
    EXPECT_EQ(State(IDC_MODE_HDD).check, 1);  // the last click was on USB-HDD
  });
}

// After an entry is chosen from the open list, Tab reaches the check box and
// Space switches it: no make confirmation comes up.
TEST_F(DesktopKeys, TabAndSpaceAfterChoosingAListEntry) {
  RunProgram([&] {
    ASSERT_TRUE(Activate(MainWindow()));
    RECT list = State(IDC_DISK_LIST).rect;
    MouseClick(IDC_DISK_LIST, 1, nullptr, POINT{list.right - list.left - 6, -1});  // the arrow
    ASSERT_TRUE(WaitForOpenList(IDC_DISK_LIST));
    Keys("Down Return");
    ASSERT_TRUE(WaitFor([] { return OnUiValue<int>([] { return Dlg()->TargetChosen; }) == 1; }, 3000));
    EXPECT_TRUE(FocusReaches(IDC_DISK_LIST)) << "focus on " << Name(FocusedId());
    Keys("Tab");
    EXPECT_TRUE(FocusReaches(IDC_HDD_SUPPORT)) << "focus on " << Name(FocusedId());
    Keys("space");
    EXPECT_TRUE(WaitFor([] { return State(IDC_HDD_SUPPORT).check == 1; }, 3000));
    EXPECT_TRUE(Boxes().empty());
  });
}

// The About box opens from the window's context menu (a right click on the
// banner or on the background) and from the keyboard (Shift+F10, the menu
// key), through the menu's access key A.
TEST_F(DesktopKeys, AboutBoxFromTheContextMenuAndTheKeyboard) {
  RunProgram([&] {
    HWND main = MainWindow();
    struct Way {
      const char* name;
      POINT click;  // right click there, else the keys
      const char* keys;
    } ways[] = {
        {"right click on the banner", {120, 30}, nullptr},
        {"right click on the background", {232, 100}, nullptr},
        {"Shift+F10", {-1, -1}, "shift+F10"},
        {"menu key", {-1, -1}, "Menu"},
    };
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      ASSERT_TRUE(Activate(main));
      if (way.keys == nullptr) MouseClick(0, 3, nullptr, way.click);
      else Keys(way.keys);
      ASSERT_TRUE(WaitForSystemMenu());
      Keys("a");
      HWND about = nullptr;
      ASSERT_TRUE(WaitFor([&] {
        about = TopDialog();
        return about != nullptr && about != main;
      }, 5000));
      EXPECT_EQ(Utf8(WindowTitle(about)), "关于Tamsel制作工具");
      EXPECT_FALSE(IsEnabled(main));
      ASSERT_TRUE(WaitForPainted(about));
      Keys("Escape");
      EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }, 5000));
      EXPECT_TRUE(WaitFor([&] { return IsEnabled(main); }, 5000));
    }
  });
}

// The menu's move item lets the keyboard move the window through the window
// manager: arrow keys, then Enter.
TEST_F(DesktopKeys, MoveItemMovesTheWindowWithTheKeyboard) {
  RunProgram([&] {
    ASSERT_TRUE(Activate(MainWindow()));
    RECT before = ScreenRect(0);
    Keys("shift+F10");
    ASSERT_TRUE(WaitForSystemMenu());
    Keys("m");
    // The window manager moves the window as the arrow keys say, once its
    // move has begun; Enter ends the move.
    bool moved = false;
    for (int i = 0; i < 30 && !moved; ++i) {
      Keys("Right Down");
      moved = WaitFor([&] { return ScreenRect(0).left > before.left && ScreenRect(0).top > before.top; }, 100);
    }
    EXPECT_TRUE(moved) << "still at " << ScreenRect(0).left << "," << ScreenRect(0).top;
    Keys("Return");
    EXPECT_TRUE(WaitFor([] { return IsWindow(MainWindow()) && IsEnabled(MainWindow()); }));
  });
}

// A box that comes up by itself (the success message when the drive is back)
// gives the keyboard back to where it was, the list's edit field included.
TEST_F(DesktopKeys, ABoxGivesTheKeyboardBackToTheListField) {
  RunProgram([&] {
    SelectEntry(IDC_DISK_LIST, 0);
    SetBoxResponder([](const BoxRecord&) { return IDOK; });  // the make confirmation
    Click(IDC_MAKE);
    SetBoxResponder(nullptr);
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
    work_.DriveTable({});
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请再次插入U盘"; }));
    ASSERT_TRUE(Activate(MainWindow()));
    MouseClick(IDC_DISK_LIST, 1, nullptr, POINT{30, -1});
    ASSERT_TRUE(FocusReaches(IDC_DISK_LIST));
    work_.DriveTable({table_});
    BoxRecord success;
    ASSERT_TRUE(WaitForBox(success));
    EXPECT_TRUE(WaitFor([] { return FocusedId() == 0; }, 3000));  // the box has the keyboard
    AnswerBox(success, IDOK);
    EXPECT_TRUE(FocusReaches(IDC_DISK_LIST)) << "focus on " << Name(FocusedId());
  });
}

}  // namespace
}  // namespace tamsel::test
