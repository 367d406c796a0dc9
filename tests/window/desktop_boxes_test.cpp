// Message boxes, the About box and the main window on a desktop: each carries
// the program's icon, and a box is wide enough for its whole caption.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "desktop.h"
#include "platform/resources/resources.h"
#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

struct WmIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // ARGB
};

// The icons the window manager shows for an X window (_NET_WM_ICON).
std::vector<WmIcon> WindowIcons(unsigned long xid) {
  std::string command = "xprop -id " + std::to_string(xid) + " -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  std::vector<std::uint32_t> values;
  size_t equals = out.find('=');
  if (equals == std::string::npos) return {};
  std::istringstream in(out.substr(equals + 1));
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(static_cast<std::uint32_t>(std::stoul(item)));
  std::vector<WmIcon> icons;
  for (size_t at = 0; at + 2 <= values.size();) {
    WmIcon icon;
    icon.width = static_cast<int>(values[at]);
    icon.height = static_cast<int>(values[at + 1]);
    size_t count = static_cast<size_t>(icon.width) * icon.height;
    if (at + 2 + count > values.size()) break;
    icon.pixels.assign(values.begin() + static_cast<long>(at) + 2, values.begin() + static_cast<long>(at + 2 + count));
    icons.push_back(icon);
    at += 2 + count;
  }
  return icons;
}

// The window shows the program's icon: its 32 x 32 image is the icon
// resource's 32-bit image of that size.
void ExpectProgramIcon(HWND window, const std::string& name) {
  SCOPED_TRACE(name);
  std::vector<res::Image> images;
  ASSERT_TRUE(res::LoadIconGroup(IDR_MAINFRAME, images));
  const res::Image* wanted = nullptr;
  for (const res::Image& image : images) {
    if (image.width == 32 && image.bits_per_pixel == 32) wanted = &image;
  }
  ASSERT_NE(wanted, nullptr);
  std::vector<WmIcon> icons;
  ASSERT_TRUE(WaitFor([&] {
    unsigned long xid = XWindowOf(window);
    return xid != 0 && !(icons = WindowIcons(xid)).empty();
  }, 5000)) << "no icon";
  const WmIcon* shown = nullptr;
  for (const WmIcon& icon : icons) {
    if (icon.width == 32 && icon.height == 32) shown = &icon;
  }
  ASSERT_NE(shown, nullptr) << icons.size() << " icons, none of 32 x 32";
  EXPECT_EQ(shown->pixels, wanted->pixels);
}

// What the title bar needs for a caption on this desktop: openbox's title
// font (Sans, bold, 8 pt) and, beside the text, the window's icon and the
// iconify, maximise and close buttons.
int TitleBarNeeds(const std::string& caption) { return TextWidth(caption, "Sans", 8, true) + 4 * 20 + 8; }

TEST(DesktopBoxes, EveryWindowCarriesTheProgramsIconAndBoxesTheirWholeCaption) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    HWND main = MainWindow();
    ExpectProgramIcon(main, "main window");

    struct Case {
      const char* name;
      int target_chosen;  // decides which box the make button opens
      int answer;
    } cases[] = {
        {"selection prompt (owned)", 0, IDOK},
        {"confirmation (no owner)", 1, IDCANCEL},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      OnUi([&] { Dlg()->TargetChosen = c.target_chosen; });
      Click(IDC_MAKE);
      BoxRecord box;
      ASSERT_TRUE(WaitForBox(box));
      ExpectProgramIcon(box.box, c.name);
      EXPECT_GE(ClientSize(box.box).cx, TitleBarNeeds(box.CaptionUtf8())) << box.CaptionUtf8();
      AnswerBox(box, c.answer);
    }

    SystemCommand(IDM_ABOUTBOX);
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      about = TopDialog();
      return about != nullptr && about != main;
    }));
    ExpectProgramIcon(about, "About box");
    PressKey(kKeyEscape, false, false, about);
  });
}

}  // namespace
}  // namespace tamsel::test
