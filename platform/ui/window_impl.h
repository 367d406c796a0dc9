// Internal: the window objects behind HWND values and their wx widgets.
// Only the UI thread touches these.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/wnd.h"

class wxWindow;
class wxGUIEventLoop;

namespace tamsel::ui {

enum class WindowKind { Dialog, PushButton, OwnerDrawButton, CheckBox, RadioButton, Static, StaticIcon, Frame,
                        ComboBox, ActiveX, MessageBox };

class Window {
 public:
  Window(WindowKind kind, Window* parent);
  ~Window();
  HWND handle() { return reinterpret_cast<HWND>(this); }

  WindowKind kind;
  Window* parent;                 // the dialog for controls; the owner for top-level windows
  std::vector<Window*> children;  // template order (tab and Z order)
  int id = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::string text;               // code page 936
  RECT rect{};                    // pixels; parent client coordinates (controls) or screen (top level)
  bool visible = false;
  bool enabled = true;
  CWnd* object = nullptr;         // attached framework object
  wxWindow* wx = nullptr;

  // Buttons
  int check = 0;
  bool pushed = false;
  // Combo box
  std::vector<std::string> items;
  int cur_sel = -1;
  bool list_open = false;
  // Top level
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
  HMENU system_menu = nullptr;
  bool iconic = false;
  int dialog_result = 0;
  bool end_requested = false;
  wxGUIEventLoop* modal_loop = nullptr;
  // What the window's paint handlers drew; presented by the widget.
  std::shared_ptr<tamsel::gdi::Surface> backing;
  // Times the widget has been painted on the screen.
  int paints = 0;
  // A static control: its backing holds pixels of its own (drawn through a DC).
  bool own_pixels = false;
  // Drawn through a DC outside painting since the last paint: to be shown as
  // drawn, not painted over by the paint handlers.
  std::vector<RECT> drawn;

  // Built-in behaviour of the window class.
  LRESULT ClassProc(UINT message, WPARAM wparam, LPARAM lparam);
  // Pushes the state (text, check, items, visibility) to the widget.
  void SyncWidget();
};

// The window behind a handle, or nullptr when the handle is not a live window.
Window* FromHandle(HWND hwnd);
// Delivers a message on the UI thread: the attached object's WindowProc, or the class procedure.
LRESULT Deliver(Window* window, UINT message, WPARAM wparam, LPARAM lparam);
// A user action on a button: auto check/radio behaviour, then BN_CLICKED to the parent.
void ClickButton(Window* button);
// Selection of a combo box entry by the user, then CBN_SELCHANGE to the parent.
void SelectComboEntry(Window* combo, int index);
// Runs fn on the UI thread and waits for it (runs at once on the UI thread).
void RunOnUiThread(const std::function<void()>& fn);
// Queues fn to run on the UI thread; never waits.
void PostToUiThread(std::function<void()> fn);
bool IsUiThread();
void MarkUiThread();
// Runs a nested event loop until done() is true.
void RunLoopUntil(const std::function<bool()>& done);
// The window's backing surface at its current client size.
std::shared_ptr<tamsel::gdi::Surface> BackingOf(Window* window);
// Every live top-level window.
std::vector<Window*> TopLevelWindows();

// Pixel size of dialog units for a dialog font of this point size.
struct DialogUnits {
  int base_x;
  int base_y;
  int X(int dlu) const;
  int Y(int dlu) const;
};
DialogUnits DialogUnitsForFont(int point_size);
int ScreenDpi();

}  // namespace tamsel::ui
