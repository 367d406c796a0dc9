/*
 * Lets a test thread drive the program while the UI thread runs it. RunApp starts the window
 * system, runs the application on the calling thread and the test body on its own thread; once the
 * body returns, it ends open boxes and top-level windows until none remain. The window layer
 * reports shown windows and opened or closed message boxes through the Notify functions, which
 * record them under state_mutex and bump counters. Act and AnswerBox watch those counters to
 * return as soon as an action opens something new. Queries run on the UI thread through OnUi and
 * OnUiValue, and a box or dialog is ended by setting dialog_result and end_requested on its
 * Window.
 */
#include "platform/ui/testhook.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcscreen.h>
#include <wx/font.h>
#include <wx/radiobut.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/text/codepage.h"
#include "platform/ui/app.h"
#include "platform/ui/app_internal.h"
#include "platform/ui/gtk_direct.h"
#include "platform/ui/menu_impl.h"
#include "platform/ui/test_events.h"
#include "platform/ui/widgets.h"
#include "platform/ui/window_impl.h"

namespace tamsel::test {
namespace {

using ui::Window;

// Guards History() and Shown(); the counters below are atomics and are read without it.
std::mutex state_mutex;
// These containers are allocated on the heap and never freed, so they are never destroyed and stay
// usable until the process exits, whatever order static objects are torn down in.
std::vector<BoxRecord>& History() {
  static auto* boxes = new std::vector<BoxRecord>();
  return *boxes;
}
std::set<HWND>& Shown() {
  static auto* shown = new std::set<HWND>();
  return *shown;
}
std::function<int(const BoxRecord&)>& Responder() {
  static auto* responder = new std::function<int(const BoxRecord&)>();
  return *responder;
}
// The counters only grow. Watchers take a snapshot and compare against it, so any change means a
// new box or window appeared after the snapshot.
std::atomic<int> boxes_opened{0};
std::atomic<int> windows_shown{0};

// A null dialog means the main window, which MainWindow reports only after it has been shown.
Window* Dialog(HWND dialog) {
  if (dialog == nullptr) dialog = MainWindow();
  return ui::FromHandle(dialog);
}

// Only direct children of the dialog are searched, and the first child with a matching id wins.
Window* Control(int id, HWND dialog) {
  Window* d = Dialog(dialog);
  if (d == nullptr) return nullptr;
  for (Window* child : d->children) {
    if (child->id == id) return child;
  }
  return nullptr;
}

// Runs an action on the UI thread without waiting for it to finish: returns
// once it has finished or has opened a message box or another window (a
// modal dialog's loop keeps the action from finishing).
void Act(std::function<void()> action) {
  // The flag is shared because Act may return on a new box, a new window or the timeout while the
  // posted action is still running, and the lambda must not touch a dead local.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Taken before posting so that a box or window opened by the action itself counts as new.
  int opened = boxes_opened.load();
  int shown = windows_shown.load();
  ui::PostToUiThread([action = std::move(action), done] {
    action();
    *done = true;
  });
  // Bounds the wait when the action neither finishes nor opens anything.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!*done && boxes_opened.load() == opened && windows_shown.load() == shown &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Let the UI settle (repaints, posted follow-ups).
  OnUi([] {});
}

// Boxes still open in the history are cancelled, top-level dialogs get IDCANCEL and other
// top-level windows IDOK. wx's idle processing is then woken after the flags are set.
void EndEverything() {
  OnUi([] {
    for (BoxRecord& box : History()) {
      if (box.result != 0) continue;
      if (Window* w = ui::FromHandle(box.box)) {
        w->dialog_result = IDCANCEL;
        w->end_requested = true;
      }
    }
    for (Window* w : ui::TopLevelWindows()) {
      w->dialog_result = w->kind == ui::WindowKind::Dialog ? IDCANCEL : IDOK;
      w->end_requested = true;
    }
    wxWakeUpIdle();
  });
}

}  // namespace

std::string BoxRecord::TextUtf8() const { return Utf8(text); }
std::string BoxRecord::CaptionUtf8() const { return Utf8(caption); }

// Both conversions are lossy and never fail.
std::string Gbk(const std::string& utf8) { return Utf8ToCp936Lossy(utf8); }
std::string Utf8(const std::string& gbk) { return Cp936ToUtf8Lossy(gbk); }

// The handle is recorded before the count is bumped, so a watcher that sees the count change also
// finds the handle in Shown().
void NotifyWindowShown(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    Shown().insert(hwnd);
  }
  windows_shown.fetch_add(1);
}

// The history keeps a copy whose result stays 0 until NotifyBoxClosed, even when the responder
// answers at once.
void NotifyBoxOpened(BoxRecord& record) {
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    History().push_back(record);
  }
  boxes_opened.fetch_add(1);
  // The responder is called outside state_mutex, so it may call Boxes() or OpenBoxes() without
  // deadlocking. A result of 0 leaves the box open.
  if (Responder()) {
    int result = Responder()(record);
    if (result != 0) {
      if (Window* w = ui::FromHandle(record.box)) {
        w->dialog_result = result;
        w->end_requested = true;
      }
    }
  }
}

// Only records still open are updated, so an earlier closed record with the same handle keeps its
// own result.
void NotifyBoxClosed(HWND box, int result) {
  std::lock_guard<std::mutex> lock(state_mutex);
  for (BoxRecord& r : History()) {
    if (r.box == box && r.result == 0) r.result = result;
  }
}

int RunApp(const std::function<void()>& body) {
  // Static so that argv stays valid for the rest of the process.
  static char name[] = "tamsel";
  static char* argv[] = {name, nullptr};
  if (!StartWindowSystem(1, argv)) {
    std::fprintf(stderr, "window tests need a display (run them under xvfb-run)\n");
    std::abort();
  }
  {
    // Each run starts with an empty record of boxes and shown windows.
    std::lock_guard<std::mutex> lock(state_mutex);
    History().clear();
    Shown().clear();
  }
  std::atomic<bool> finished{false};
  // The body runs here while this thread serves the UI. Afterwards it calls EndEverything up to
  // 500 times at 10 ms intervals, which is roughly 5 s plus the time the calls take.
  std::thread tester([&] {
    body();
    finished = true;
    // Let the program finish: answer what is open until nothing is.
    for (int i = 0; i < 500 && !ui::TopLevelWindows().empty(); ++i) {
      EndEverything();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Runs the application object on this thread and blocks until it returns.
  int code = RunOnWindowSystem(RunApplicationObject);
  // The program may end before the body does; keep serving the UI thread.
  while (!finished) RunOnWindowSystem([] {
    wxMilliSleep(5);
    return 0;
  });
  tester.join();
  return code;
}

void OnUi(const std::function<void()>& fn) { ui::RunOnUiThread(fn); }

// The predicate is checked before the deadline, so it is evaluated at least once even with a
// timeout of 0.
bool WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (OnUiValue<bool>(pred)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The handle is returned only once NotifyWindowShown has recorded it, so a created but unshown
// main window still gives nullptr.
HWND MainWindow() {
  CWnd* main = AfxGetMainWnd();
  HWND hwnd = main ? main->m_hWnd : nullptr;
  std::lock_guard<std::mutex> lock(state_mutex);
  return Shown().count(hwnd) ? hwnd : nullptr;
}

// Each wait gets the full timeout, so the default 10000 ms can add up to about 20 s.
bool WaitForMainWindow(int timeout_ms) {
  return WaitFor([] { return MainWindow() != nullptr; }, timeout_ms) && WaitForPainted(MainWindow(), timeout_ms);
}

bool WaitForPainted(HWND hwnd, int timeout_ms) {
  return WaitFor(
      [hwnd] {
        Window* w = ui::FromHandle(hwnd);
        // paints counts completed paints, so a value above zero means at least one paint has
        // finished.
        return w != nullptr && w->paints > 0;
      },
      timeout_ms);
}

// Returns the last dialog in TopLevelWindows' order, or nullptr when none is a dialog.
HWND TopDialog() {
  return OnUiValue<HWND>([] {
    HWND top = nullptr;
    for (Window* w : ui::TopLevelWindows()) {
      if (w->kind == ui::WindowKind::Dialog) top = w->handle();
    }
    return top;
  });
}

bool WasShown(HWND hwnd) {
  std::lock_guard<std::mutex> lock(state_mutex);
  return Shown().count(hwnd) != 0;
}

// A missing control is ignored, but Act still lets the UI settle.
void Click(int id, HWND dialog) {
  Act([id, dialog] {
    if (Window* c = Control(id, dialog)) ui::ClickButton(c);
  });
}

void SelectEntry(int id, int index, HWND dialog) {
  Act([id, index, dialog] {
    if (Window* c = Control(id, dialog)) ui::SelectComboEntry(c, index);
  });
}

// The key event carries only the key code and goes straight to the control's widget, whichever
// control has the focus.
void ControlKey(int id, int key, bool down, HWND dialog) {
  Act([id, key, down, dialog] {
    Window* c = Control(id, dialog);
    if (c == nullptr || c->wx == nullptr) return;
    wxKeyEvent event(down ? wxEVT_KEY_DOWN : wxEVT_KEY_UP);
    event.m_keyCode = key;
    event.SetEventObject(c->wx);
    c->wx->ProcessWindowEvent(event);
  });
}

bool WaitForOpenList(int id, HWND dialog) {
  return WaitFor([id, dialog] {
    Window* c = Control(id, dialog);
    return c != nullptr && c->list_open;
  });
}

void OpenAndCloseList(int id, HWND dialog) {
  Act([id, dialog] {
    Window* c = Control(id, dialog);
    auto* combo = c ? dynamic_cast<wxComboBox*>(c->wx) : nullptr;
    if (combo == nullptr) return;
    // The drop-down event is sent and then the close-up event, directly to the combo box. The
    // selection is never touched.
    for (wxEventType type : {wxEVT_COMBOBOX_DROPDOWN, wxEVT_COMBOBOX_CLOSEUP}) {
      wxCommandEvent event(type, combo->GetId());
      event.SetEventObject(combo);
      combo->ProcessWindowEvent(event);
    }
  });
}

// Uses OnUi rather than Act, so it waits for completion and can safely capture text by reference.
// The model text is written first and then pushed into the widget.
void TypeText(int id, const std::string& text, HWND dialog) {
  OnUi([&] {
    Window* c = Control(id, dialog);
    if (c == nullptr) return;
    c->text = text;
    c->SyncWidget();
  });
}

void PressKey(int key, bool shift, bool alt, HWND dialog) {
  Act([key, shift, alt, dialog] {
    if (Window* d = Dialog(dialog)) ui::DialogKey(d, key, shift, alt, false);
  });
}

void SystemCommand(UINT_PTR id, HWND dialog) {
  Act([id, dialog] {
    if (Window* d = Dialog(dialog)) ui::Deliver(d, WM_SYSCOMMAND, id, 0);
  });
}

// Returns an empty list when the dialog or its system menu cannot be found.
std::vector<MenuEntry> SystemMenu(HWND dialog) {
  std::vector<MenuEntry> entries;
  OnUi([&] {
    Window* d = Dialog(dialog);
    if (d == nullptr) return;
    ui::MenuObject* menu = ui::MenuFromHandle(d->system_menu);
    if (menu == nullptr) return;
    for (const auto& item : menu->items) entries.push_back({item.flags, item.id, item.text});
  });
  return entries;
}

bool WaitForSystemMenu(int timeout_ms) {
  return WaitFor([] { return ui::SystemMenuOwner() != nullptr; }, timeout_ms);
}

// The message is only queued; the empty OnUi afterwards waits for one round trip on the UI thread.
void DeviceEvent(UINT event) {
  HWND main = MainWindow();
  if (main != nullptr) ::PostMessage(main, WM_DEVICECHANGE, event, 0);
  OnUi([] {});
}

int FocusedId(HWND dialog) {
  return OnUiValue<int>([dialog] {
    // The control with the keyboard: in the active window only.
    Window* d = Dialog(dialog);
    // A dialog that is not the active window reports 0 even if one of its controls holds the
    // focus.
    Window* focused = d != nullptr && ui::IsActiveWindow(d->wx) ? ui::FocusedControl(d) : nullptr;
    return focused ? focused->id : 0;
  });
}

ControlState State(int id, HWND dialog) {
  ControlState state;
  OnUi([&] {
    Window* c = Control(id, dialog);
    if (c == nullptr) return;
    state.exists = true;
    state.text = c->text;
    state.visible = c->visible;
    state.enabled = c->enabled;
    state.check = c->check;
    state.items = c->items;
    state.cur_sel = c->cur_sel;
    // The model's rectangle is used only when there is no widget; otherwise the widget's current
    // geometry replaces it.
    state.rect = c->rect;
    if (c->wx != nullptr) {
      wxRect r = c->wx->GetRect();
      state.rect = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
      // shown_check stays -1 for widgets that are neither radio buttons nor check boxes.
      if (auto* radio = dynamic_cast<wxRadioButton*>(c->wx)) state.shown_check = radio->GetValue() ? 1 : 0;
      if (auto* box = dynamic_cast<wxCheckBox*>(c->wx)) state.shown_check = box->GetValue() ? 1 : 0;
    }
  });
  return state;
}

std::string WindowTitle(HWND hwnd) {
  return OnUiValue<std::string>([hwnd] {
    Window* w = ui::FromHandle(hwnd);
    return w ? w->text : std::string();
  });
}

SIZE ClientSize(HWND hwnd) {
  return OnUiValue<SIZE>([hwnd] {
    Window* w = ui::FromHandle(hwnd);
    if (w == nullptr || w->wx == nullptr) return SIZE{0, 0};
    wxSize s = w->wx->GetClientSize();
    return SIZE{s.x, s.y};
  });
}

bool IsEnabled(HWND hwnd) {
  return OnUiValue<bool>([hwnd] {
    Window* w = ui::FromHandle(hwnd);
    return w != nullptr && w->enabled;
  });
}

bool CaptureWindow(int id, Capture& capture, HWND dialog) {
  return OnUiValue<bool>([&] {
    Window* w = id == 0 ? Dialog(dialog) : Control(id, dialog);
    if (w == nullptr || !w->backing) return false;
    // Update makes pending repaints happen now, so the snapshot reflects the latest drawing.
    if (w->wx != nullptr) w->wx->Update();
    capture.width = w->backing->width();
    capture.height = w->backing->height();
    capture.pixels = w->backing->Snapshot();
    return capture.width > 0;
  });
}

// Converts the client origin to screen coordinates. For example, origin (100,50) and a 200x80
// client area give {100,50,300,130}. A missing widget gives an empty RECT.
RECT ScreenRect(int id, HWND dialog) {
  return OnUiValue<RECT>([&] {
    Window* w = id == 0 ? Dialog(dialog) : Control(id, dialog);
    if (w == nullptr || w->wx == nullptr) return RECT{};
    wxPoint origin = w->wx->ClientToScreen(wxPoint(0, 0));
    wxSize size = w->wx->GetClientSize();
    return RECT{origin.x, origin.y, origin.x + size.x, origin.y + size.y};
  });
}

bool CaptureScreen(int id, Capture& capture, HWND dialog) {
  RECT r = ScreenRect(id, dialog);
  capture.width = r.right - r.left;
  capture.height = r.bottom - r.top;
  return OnUiValue<bool>(
      [&] { return ui::ReadScreen(r.left, r.top, capture.width, capture.height, capture.pixels); });
}

int TextWidth(const std::string& utf8, const std::string& family, int points, bool bold) {
  return OnUiValue<int>([&] {
    wxFont font(wxFontInfo(points).FaceName(family).Bold(bold));
    wxScreenDC dc;
    dc.SetFont(font);
    return dc.GetTextExtent(wxString::FromUTF8(utf8.c_str())).GetWidth();
  });
}

unsigned long XWindowOf(HWND hwnd) {
  return OnUiValue<unsigned long>([hwnd] {
    Window* w = ui::FromHandle(hwnd);
    return w != nullptr ? ui::XWindowOf(w->wx) : 0ul;
  });
}

bool WaitForBox(BoxRecord& box, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state_mutex);
      const auto& history = History();
      // Scans from newest to oldest, skipping open records whose window no longer exists, and
      // copies the first match out.
      for (auto r = history.rbegin(); r != history.rend(); ++r) {
        if (r->result == 0 && ui::FromHandle(r->box) != nullptr) {
          box = *r;
          return true;
        }
      }
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

// Whether a box opened after this one is still open.
bool BoxOpenAbove(HWND box) {
  std::lock_guard<std::mutex> lock(state_mutex);
  bool later = false;
  for (const BoxRecord& r : History()) {
    if (later && r.result == 0) return true;
    if (r.box == box) later = true;
  }
  return false;
}

}  // namespace

bool IsShownOnScreen(HWND hwnd) {
  return OnUiValue<bool>([hwnd] {
    Window* w = ui::FromHandle(hwnd);
    return w != nullptr && w->wx != nullptr && w->wx->IsShown();
  });
}

void AnswerBox(const BoxRecord& box, int result) {
  // Snapshot taken before answering, so a box opened by whatever follows this one ends the wait.
  int opened = boxes_opened.load();
  OnUi([&] {
    if (Window* w = ui::FromHandle(box.box)) {
      w->dialog_result = result;
      w->end_requested = true;
      wxWakeUpIdle();
    }
  });
  // Wait until the box has closed and what follows it has run or opened
  // another box. A box with a later box open above it cannot return until
  // that one has: there, wait only until it has left the screen.
  auto pending = [&] {
    // A box whose window is gone is done. One with a later box open is done once hidden. Otherwise
    // it is still pending while its window exists.
    Window* w = ui::FromHandle(box.box);
    if (w == nullptr) return false;
    bool shown = w->wx != nullptr && w->wx->IsShown();
    return shown || !BoxOpenAbove(box.box);
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (OnUiValue<bool>(pending) && boxes_opened.load() == opened && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  OnUi([] {});
}

std::vector<BoxRecord> Boxes() {
  std::lock_guard<std::mutex> lock(state_mutex);
  // Returns a copy made under the lock, so callers may read it freely.
  return History();
}

std::vector<BoxRecord> OpenBoxes() {
  std::vector<BoxRecord> open;
  std::lock_guard<std::mutex> lock(state_mutex);
  for (const BoxRecord& r : History()) {
    if (r.result == 0) open.push_back(r);
  }
  return open;
}

void SetBoxResponder(std::function<int(const BoxRecord&)> responder) {
  // Capturing by reference is fine because OnUi waits for the assignment.
  OnUi([&] { Responder() = std::move(responder); });
}

}  // namespace tamsel::test
