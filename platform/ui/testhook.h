// In-process test hook: drives the program from a test thread while the UI
// thread runs it. Texts are code page 936 unless a name says otherwise.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/wintypes.h"

namespace tamsel::test {

struct BoxRecord {
  std::string text;
  std::string caption;
  UINT type = 0;
  HWND owner = nullptr;
  HWND box = nullptr;
  int result = 0;  // 0 while open
  std::string TextUtf8() const;
  std::string CaptionUtf8() const;
};

struct ControlState {
  bool exists = false;
  std::string text;
  bool visible = false;
  bool enabled = false;
  int check = 0;
  int shown_check = -1;  // what a check box's or radio button's widget shows
  std::vector<std::string> items;
  int cur_sel = -1;
  RECT rect{};  // pixels in the dialog's client area
};

struct MenuEntry {
  UINT flags;
  UINT_PTR id;
  std::string text;
};

// Starts the window system and runs the application object on this thread;
// body runs on a test thread. When body returns, open boxes are answered and
// open dialogs ended, so the program can finish. Returns the exit code.
int RunApp(const std::function<void()>& body);

// Runs fn on the UI thread and waits for it.
void OnUi(const std::function<void()>& fn);
template <class T>
T OnUiValue(const std::function<T()>& fn) {
  T value{};
  OnUi([&] { value = fn(); });
  return value;
}
// Polls pred on the UI thread until it holds; false after timeout_ms.
bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 10000);

// Key codes for PressKey (the wx values).
constexpr int kKeyTab = 9;
constexpr int kKeyReturn = 13;
constexpr int kKeyEscape = 27;
constexpr int kKeySpace = 32;
constexpr int kKeyF4 = 343;

// The most recently opened dialog that is still open (nullptr when none).
HWND TopDialog();

// The application's main window once it has been shown (nullptr until then).
HWND MainWindow();
// Waits until the main window is shown and painted.
bool WaitForMainWindow(int timeout_ms = 10000);
bool WasShown(HWND hwnd);

// User actions. Each returns once the action's handler has returned or has
// opened a message box.
void Click(int id, HWND dialog = nullptr);
void SelectEntry(int id, int index, HWND dialog = nullptr);
// A key pressed (down) or released (!down) on a control's own widget, as the
// keyboard delivers it to the focused control; a held key repeats its press.
void ControlKey(int id, int key, bool down, HWND dialog = nullptr);
// Waits until a combo box's list is open on the screen.
bool WaitForOpenList(int id, HWND dialog = nullptr);
// Opens a combo box's list and closes it again without moving to another entry.
void OpenAndCloseList(int id, HWND dialog = nullptr);
void TypeText(int id, const std::string& text, HWND dialog = nullptr);
// A key in a dialog: wx key code (e.g. WXK_ESCAPE = 27, WXK_RETURN = 13, WXK_TAB = 9).
void PressKey(int key, bool shift = false, bool alt = false, HWND dialog = nullptr);
void SystemCommand(UINT_PTR id, HWND dialog = nullptr);
std::vector<MenuEntry> SystemMenu(HWND dialog = nullptr);
// Waits until a dialog's system menu is open on the screen and has the keyboard.
bool WaitForSystemMenu(int timeout_ms = 5000);
void DeviceEvent(UINT event);  // WM_DEVICECHANGE posted to the main window
// The control with the keyboard focus when the dialog is the active window, else 0.
int FocusedId(HWND dialog = nullptr);

ControlState State(int id, HWND dialog = nullptr);
std::string WindowTitle(HWND hwnd);
SIZE ClientSize(HWND hwnd);
bool IsEnabled(HWND hwnd);
// Whether the window's widget is on the screen (a box answered while a later
// box is open leaves the screen before its call returns).
bool IsShownOnScreen(HWND hwnd);

// What a self-drawn window (the dialog: id 0) last presented: 0x00RRGGBB
// pixels, top-down. False when it has not been painted.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)] & 0xFFFFFFu; }
};
bool CaptureWindow(int id, Capture& capture, HWND dialog = nullptr);
// What the screen shows over a control (id 0: the dialog's client area),
// read back from the display: what a user sees there, boxes above included.
bool CaptureScreen(int id, Capture& capture, HWND dialog = nullptr);
// A control's (id 0: the dialog's client area) rectangle on the screen.
RECT ScreenRect(int id, HWND dialog = nullptr);
// The X window of a top-level window or box, for tools that act on it.
unsigned long XWindowOf(HWND hwnd);
// Width in pixels of UTF-8 text in a font of the desktop (a family name
// such as "Sans", a size in points).
int TextWidth(const std::string& utf8, const std::string& family, int points, bool bold);
// Waits until the window has been painted on the screen.
bool WaitForPainted(HWND hwnd, int timeout_ms = 10000);

// Message boxes.
// Waits for an open box and gives the newest one (the top of a nest).
bool WaitForBox(BoxRecord& box, int timeout_ms = 10000);
void AnswerBox(const BoxRecord& box, int result);
std::vector<BoxRecord> Boxes();  // every box so far, in order of opening
std::vector<BoxRecord> OpenBoxes();
// Answers every later box at once with responder's result (0 leaves it open).
void SetBoxResponder(std::function<int(const BoxRecord&)> responder);

// From the window layer.
void NotifyBoxOpened(BoxRecord& record);
void NotifyBoxClosed(HWND box, int result);

// UTF-8 <-> code page 936 shorthands for tests.
std::string Gbk(const std::string& utf8);
std::string Utf8(const std::string& gbk);

}  // namespace tamsel::test
