/*
 * Implements the window object on top of internal Window records and the wxWidgets widgets they
 * hold, along with the Win32-style window functions built on the same records. A handle resolves
 * to its Window through tamsel::ui::FromHandle. Attach stores the CWnd in window->object, and
 * messages then flow through Deliver into WindowProc, OnWndMsg and the message map, falling back
 * to the Window's ClassProc. Handles with no attached object get temporary wrappers, kept in a map
 * until DestroyWindow. Calls that touch widgets go through RunOnUiThread, which blocks until the
 * UI thread has done the work, or through PostToUiThread, which does not wait.
 */
#include <wx/toplevel.h>
#include <wx/window.h>

#include <cstring>
#include <unordered_map>

#include "platform/kernel/files.h"
#include "platform/ui/widgets.h"
#include "platform/ui/window_impl.h"

using tamsel::ui::Deliver;
using tamsel::ui::FromHandle;
using tamsel::ui::Window;

namespace {

// Wrappers for windows without an attached object; they live as long as the window.
std::unordered_map<HWND, CWnd*>& Temporaries() {
  // Allocated once and never freed, so lookups stay valid even while static objects are destroyed
  // at exit.
  static auto* map = new std::unordered_map<HWND, CWnd*>();
  return *map;
}

}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

// Clears the back-pointer only when it still names this object, so the window stops dispatching
// into a destroyed CWnd and leaves any other attached object alone.
CWnd::~CWnd() {
  if (m_hWnd != nullptr) {
    Window* window = tamsel::ui::FromHandle(m_hWnd);
    if (window != nullptr && window->object == this) window->object = nullptr;
  }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  return window ? window->object : nullptr;
}

// Prefers the attached object; otherwise it returns the single temporary wrapper kept for each
// handle, creating it on first use. The temporary is not stored in window->object, so
// FromHandlePermanent still returns nullptr for that handle.
CWnd* CWnd::FromHandle(HWND hwnd) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  if (window == nullptr) return nullptr;
  if (window->object != nullptr) return window->object;
  CWnd*& temp = Temporaries()[hwnd];
  if (temp == nullptr) {
    temp = new CWnd();
    temp->temporary_ = true;
  }
  // Set on every call, including when an existing wrapper is reused.
  temp->m_hWnd = hwnd;
  return temp;
}

// A later Attach to the same handle replaces window->object, so the object attached last receives
// the messages.
BOOL CWnd::Attach(HWND hwnd) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  if (window == nullptr) return FALSE;
  m_hWnd = hwnd;
  window->object = this;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND hwnd = m_hWnd;
  Window* window = tamsel::ui::FromHandle(hwnd);
  if (window != nullptr && window->object == this) window->object = nullptr;
  m_hWnd = nullptr;
  return hwnd;
}

// PreSubclassWindow runs only after Attach succeeds, so it can rely on m_hWnd.
BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (!Attach(hwnd)) return FALSE;
  PreSubclassWindow();
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND child = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return child ? SubclassWindow(child) : FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // Saving and restoring the current message keeps Default correct when a handler causes a nested
  // message on this window.
  CurrentMessage saved = current_;
  current_ = {message, wparam, lparam};
  LRESULT result = 0;
  try {
    if (!OnWndMsg(message, wparam, lparam, &result)) result = DefWindowProc(message, wparam, lparam);
  } catch (CFileException* error) {
    // A file error ends the handler; the framework reports it.
    error->ReportError();
    error->Delete();
  }
  current_ = saved;
  return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  // For WM_COMMAND the high word of wParam is the notification code and the low word is the
  // control id; for example, 0x00010005 gives code 1 and id 5. Other messages are looked up with
  // both set to zero.
  UINT code = message == WM_COMMAND ? HIWORD(wparam) : 0;
  UINT id = message == WM_COMMAND ? LOWORD(wparam) : 0;
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, code, id);
  if (entry == nullptr) return FALSE;
  *result = entry->pfn(this, wparam, lparam);
  return TRUE;
}

// Returns 0 once the handle no longer resolves to a record.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  return window ? window->ClassProc(message, wparam, lparam) : 0;
}

// Only meaningful inside WindowProc, which sets current_ for the duration of each message.
LRESULT CWnd::Default() { return DefWindowProc(current_.message, current_.wparam, current_.lparam); }

BOOL CWnd::DestroyWindow() {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  if (window == nullptr) return FALSE;
  // WM_DESTROY is delivered while the object is still attached, so its OnDestroy handler runs
  // before the handle is unbound, the temporary entry is dropped and the record is deleted.
  Deliver(window, WM_DESTROY, 0, 0);
  HWND hwnd = m_hWnd;
  Detach();
  tamsel::ui::DestroyTopLevel(window);
  Temporaries().erase(hwnd);
  delete window;
  return TRUE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::SendMessage(m_hWnd, message, wparam, lparam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::PostMessage(m_hWnd, message, wparam, lparam);
}
LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::SendMessage(::GetDlgItem(m_hWnd, id), message, wparam, lparam);
}

// May return a temporary wrapper, or nullptr when no direct child has this id.
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
CWnd* CWnd::GetParent() const {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  // Goes through FromHandle, so a parent with no attached object comes back as a temporary
  // wrapper.
  return window && window->parent ? FromHandle(window->parent->handle()) : nullptr;
}

void CWnd::SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
// Returns the count reported by the WM_GETTEXT handler; the CString overload passes the text
// length plus one as max.
int CWnd::GetWindowText(LPSTR buffer, int max) const {
  return static_cast<int>(::SendMessage(m_hWnd, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buffer)));
}
void CWnd::GetWindowText(CString& text) const {
  // Sizes the buffer as the reported length plus one for the terminator.
  int length = GetWindowTextLength();
  char* buffer = text.GetBuffer(length + 1);
  GetWindowText(buffer, length + 1);
  text.ReleaseBuffer();
}
int CWnd::GetWindowTextLength() const { return static_cast<int>(::SendMessage(m_hWnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  // Reads the cached flag without going to the UI thread.
  return window && window->visible;
}
BOOL CWnd::EnableWindow(BOOL enable) {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  if (window == nullptr) return FALSE;
  // Returns whether the window was disabled before the call, not whether this call succeeded.
  BOOL was_disabled = !window->enabled;
  // RunOnUiThread waits for the lambda to finish, so the by-reference captures stay valid while
  // the flag and the widget are updated together.
  tamsel::ui::RunOnUiThread([&] {
    window->enabled = enable != FALSE;
    if (window->wx) window->wx->Enable(window->enabled);
  });
  return was_disabled;
}
BOOL CWnd::IsWindowEnabled() const {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  return window && window->enabled;
}
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
BOOL CWnd::SetWindowPos(const CWnd* insert_after, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(m_hWnd, insert_after ? insert_after->m_hWnd : nullptr, x, y, cx, cy, flags);
}
// Moves and sizes in one SetWindowPos call, keeping the z-order.
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL) {
  ::SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER);
}
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::ScreenToClient(LPRECT rect) const {
  POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
  ::ScreenToClient(m_hWnd, &a);
  ::ScreenToClient(m_hWnd, &b);
  *rect = RECT{a.x, a.y, b.x, b.y};
}
void CWnd::ScreenToClient(POINT* point) const { ::ScreenToClient(m_hWnd, point); }
void CWnd::ClientToScreen(LPRECT rect) const {
  // ScreenToClient of screen point (0, 0) gives the negated screen position of the client origin,
  // and subtracting it moves the rect into screen coordinates. For a client origin at screen (100,
  // 50), origin becomes (-100, -50) and a left of 10 becomes 110.
  POINT origin{0, 0};
  ::ScreenToClient(m_hWnd, &origin);
  rect->left -= origin.x;
  rect->right -= origin.x;
  rect->top -= origin.y;
  rect->bottom -= origin.y;
}
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::UpdateWindow() {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  if (window && window->wx) tamsel::ui::RunOnUiThread([&] { window->wx->Update(); });
}
CDC* CWnd::GetDC() {
  // Each CDC made here must be handed back to ReleaseDC, which releases the handle and deletes the
  // object.
  HDC dc = ::GetDC(m_hWnd);
  return dc ? new CDC(dc) : nullptr;
}
int CWnd::ReleaseDC(CDC* dc) {
  // A null DC does nothing and returns 0.
  if (dc == nullptr) return 0;
  int result = ::ReleaseDC(m_hWnd, dc->m_hDC);
  delete dc;
  return result;
}
CMenu* CWnd::GetSystemMenu(BOOL revert) {
  HMENU menu = ::GetSystemMenu(m_hWnd, revert);
  return menu ? CMenu::FromHandle(menu) : nullptr;
}
HICON CWnd::SetIcon(HICON icon, BOOL big) {
  // big selects ICON_BIG or ICON_SMALL; the WM_SETICON handler's result comes back cast to HICON.
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}
CWnd* CWnd::SetFocus() {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  tamsel::ui::RunOnUiThread([&] { tamsel::ui::FocusControl(window); });
  // Always returns nullptr rather than the window that had focus before.
  return nullptr;
}
void CWnd::CenterWindow() {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  if (window && window->wx) tamsel::ui::RunOnUiThread([&] { static_cast<wxTopLevelWindow*>(window->wx)->CentreOnScreen(); });
}

// Each default handler replays the current message to the class procedure through Default, casting
// its result where the signature needs one.
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
BOOL CWnd::OnDeviceChange(UINT, UINT_PTR) { return static_cast<BOOL>(Default()); }

// --- The window calls of the system interface.

BOOL IsWindow(HWND hwnd) { return FromHandle(hwnd) != nullptr; }

// Searches only direct children and returns the first one whose id matches.
HWND GetDlgItem(HWND dialog, int id) {
  Window* window = tamsel::ui::FromHandle(dialog);
  if (window == nullptr) return nullptr;
  for (Window* child : window->children) {
    if (child->id == id) return child->handle();
  }
  return nullptr;
}

// Gives 0 for an unknown handle.
int GetDlgCtrlID(HWND hwnd) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  return window ? window->id : 0;
}

// Goes through SendMessage, so whatever handles WM_SETTEXT for the window, a map entry or the
// class procedure, sets the text.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  return static_cast<BOOL>(::SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

// Returns the previous visibility. SW_HIDE hides the window; the minimize commands show it as
// iconic; SW_RESTORE shows it and clears iconic; any other command only shows it and leaves iconic
// as it was.
BOOL ShowWindow(HWND hwnd, int command) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  if (window == nullptr) return FALSE;
  BOOL was_visible = window->visible;
  tamsel::ui::RunOnUiThread([&] {
    switch (command) {
      case SW_HIDE:
        window->visible = false;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
        window->visible = true;
        window->iconic = true;
        break;
      case SW_RESTORE:
        window->visible = true;
        window->iconic = false;
        break;
      default:
        window->visible = true;
        break;
    }
    if (window->wx) {
      window->wx->Show(window->visible);
      window->SyncWidget();
    }
  });
  return was_visible;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  if (window == nullptr) return FALSE;
  RECT r{};
  bool whole = rect == nullptr;
  if (!whole) r = *rect;
  // Posted rather than run now, and the handle is looked up again when the lambda runs, because
  // the window may be destroyed in between; the rect is copied by value so the caller's rect need
  // not outlive the call.
  tamsel::ui::PostToUiThread([hwnd, r, whole] {
    Window* w = FromHandle(hwnd);
    if (w == nullptr || w->wx == nullptr) return;
    // Passing false marks the area for repaint without erasing the background.
    if (whole) w->wx->Refresh(false);
    else w->wx->RefreshRect(wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top), false);
  });
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  if (window == nullptr || rect == nullptr) return FALSE;
  tamsel::ui::RunOnUiThread([&] {
    // Without a widget the size comes from the stored rect; either way the result starts at (0,
    // 0).
    if (window->wx) {
      wxSize size = window->wx->GetClientSize();
      *rect = RECT{0, 0, size.x, size.y};
    } else {
      *rect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    }
  });
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  if (window == nullptr || rect == nullptr) return FALSE;
  tamsel::ui::RunOnUiThread([&] {
    if (window->wx) {
      wxRect r = window->wx->GetScreenRect();
      *rect = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
    }
  });
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  if (window == nullptr || point == nullptr) return FALSE;
  tamsel::ui::RunOnUiThread([&] {
    if (window->wx) {
      wxPoint p = window->wx->ScreenToClient(wxPoint(point->x, point->y));
      *point = POINT{p.x, p.y};
    }
  });
  return TRUE;
}

// SWP_NOMOVE keeps left and top, and SWP_NOSIZE keeps the current width and height. For a stored
// rect {10, 20, 110, 70} with SWP_NOMOVE, cx 200 and cy 50, the rect becomes {10, 20, 210, 70}.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  if (window == nullptr) return FALSE;
  tamsel::ui::RunOnUiThread([&] {
    RECT& r = window->rect;
    int width = r.right - r.left, height = r.bottom - r.top;
    if (!(flags & SWP_NOMOVE)) {
      r.left = x;
      r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      width = cx;
      height = cy;
    }
    r.right = r.left + width;
    r.bottom = r.top + height;
    if (window->wx) {
      // A dialog is moved or sized only in the parts the flags allow; any other widget gets the
      // whole stored rect in one SetSize call.
      if (window->kind == tamsel::ui::WindowKind::Dialog) {
        if (!(flags & SWP_NOMOVE)) window->wx->Move(x, y);
        if (!(flags & SWP_NOSIZE)) window->wx->SetSize(cx, cy);
      } else {
        window->wx->SetSize(r.left, r.top, width, height);
      }
      window->wx->Refresh(false);
    }
  });
  return TRUE;
}

BOOL IsIconic(HWND hwnd) {
  Window* window = tamsel::ui::FromHandle(hwnd);
  return window && window->iconic;
}

// Only icon sizes are known: 32 for large icons, 16 for small ones and 0 for every other index.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

// Succeeds only when dwSize matches the structure's size; no other field is read.
BOOL InitCommonControlsEx(const void* init) {
  const auto* icc = static_cast<const INITCOMMONCONTROLSEX*>(init);
  return icc != nullptr && icc->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
