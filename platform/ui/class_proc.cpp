// Built-in behaviour of the window classes: dialogs, buttons, statics and
// combo boxes.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/ui/gtk_direct.h"
#include "platform/ui/window_impl.h"

namespace tamsel::ui {
namespace {

// Sort order of a sorted combo box: case-insensitive byte order of the text.
bool SortsBefore(const std::string& a, const std::string& b) {
  // Returns true only for strictly less, the strict ordering that upper_bound needs.
  int c = strcasecmp(a.c_str(), b.c_str());
  return c < 0;
}

LRESULT CopyText(const std::string& text, WPARAM max, LPARAM buffer) {
  // A missing buffer or a zero size copies nothing and returns 0.
  if (buffer == 0 || max == 0) return 0;
  // At most max - 1 bytes are copied, then a terminator: "hello" with max 4 gives "hel" and
  // returns 3.
  size_t n = std::min<size_t>(text.size(), static_cast<size_t>(max) - 1);
  std::memcpy(reinterpret_cast<char*>(buffer), text.data(), n);
  reinterpret_cast<char*>(buffer)[n] = '\0';
  return static_cast<LRESULT>(n);
}

// The four kinds whose button messages ClassProc answers.
bool IsButton(WindowKind kind) {
  return kind == WindowKind::PushButton || kind == WindowKind::OwnerDrawButton || kind == WindowKind::CheckBox ||
         kind == WindowKind::RadioButton;
}

}  // namespace

// Default handling of a message for this window's kind. Messages common to all windows come first,
// then button messages for button kinds and combo-box messages for combo boxes. Anything unhandled
// returns 0.
LRESULT Window::ClassProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETTEXT:
      // A null lparam sets empty text. SyncWidget pushes the new state to the widget.
      text = lparam ? reinterpret_cast<const char*>(lparam) : "";
      SyncWidget();
      return TRUE;
    case WM_GETTEXT:
      return CopyText(text, wparam, lparam);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(text.size());
    case WM_SETICON: {
      // Any wparam other than ICON_BIG addresses the small icon. The previous icon of that slot is
      // returned.
      HICON old = wparam == ICON_BIG ? big_icon : small_icon;
      (wparam == ICON_BIG ? big_icon : small_icon) = reinterpret_cast<HICON>(lparam);
      SyncWidget();
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(wparam == ICON_BIG ? big_icon : small_icon);
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before the switch.
      switch (wparam & 0xFFF0) {
        case SC_CLOSE:
          // Goes through WM_CLOSE delivery so that handlers of WM_CLOSE see the close.
          return Deliver(this, WM_CLOSE, 0, 0);
        case SC_MOVE:
          BeginKeyboardMove(wx);
          return 0;
        case SC_MINIMIZE:
          iconic = true;
          SyncWidget();
          return 0;
        case SC_RESTORE:
          iconic = false;
          SyncWidget();
          return 0;
        default:
          return 0;
      }
    case WM_CLOSE:
      // Closing a dialog or message box acts as Cancel. Other kinds ignore WM_CLOSE here.
      if (kind == WindowKind::Dialog || kind == WindowKind::MessageBox) {
        return Deliver(this, WM_COMMAND, IDCANCEL, 0);
      }
      return 0;
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      if (dc != nullptr) {
        RECT client{0, 0, 0, 0};
        // The fill covers the backing size. With no backing the rectangle is empty and nothing is
        // painted.
        if (backing) client = RECT{0, 0, backing->width(), backing->height()};
        FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
      }
      return TRUE;
    }
    case WM_DEVICECHANGE:
      return TRUE;
    case WM_CTLCOLOR: {
      // The default colours of a control: window text on the face colour.
      HDC dc = reinterpret_cast<HDC>(wparam);
      if (dc != nullptr) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      }
      // The returned face brush is what the caller paints the background with.
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ICONERASEBKGND:
      return 0;
    case WM_QUERYDRAGICON:
      return 0;
    default:
      break;
  }

  // Unknown messages to buttons return 0.
  if (IsButton(kind)) {
    switch (message) {
      case BM_GETCHECK:
        return check;
      case BM_SETCHECK:
        check = static_cast<int>(wparam);
        SyncWidget();
        return 0;
      case BM_GETSTATE:
        // A checked button held down returns 1 | BST_PUSHED.
        return check | (pushed ? BST_PUSHED : 0);
      case BM_SETSTATE:
        pushed = wparam != 0;
        SyncWidget();
        return 0;
      case BM_CLICK:
        ClickButton(this);
        return 0;
      default:
        return 0;
    }
  }

  if (kind == WindowKind::ComboBox) {
    switch (message) {
      case CB_ADDSTRING: {
        std::string entry = lparam ? reinterpret_cast<const char*>(lparam) : "";
        size_t index = items.size();
        if (style & CBS_SORT) {
          // upper_bound places the new entry after any equal entries: adding "b" to {"A", "B",
          // "c"} gives index 2.
          index = static_cast<size_t>(std::upper_bound(items.begin(), items.end(), entry, SortsBefore) - items.begin());
        }
        items.insert(items.begin() + static_cast<long>(index), entry);
        // An entry inserted at or before the selection shifts the selection index by one, so it
        // keeps pointing at the same entry.
        if (cur_sel >= static_cast<int>(index)) ++cur_sel;
        SyncWidget();
        return static_cast<LRESULT>(index);
      }
      case CB_INSERTSTRING: {
        std::string entry = lparam ? reinterpret_cast<const char*>(lparam) : "";
        // Converting wparam through int makes -1 negative. Any index out of range appends at the
        // end.
        long index = static_cast<long>(static_cast<int>(wparam));
        if (index < 0 || index > static_cast<long>(items.size())) index = static_cast<long>(items.size());
        items.insert(items.begin() + index, entry);
        if (cur_sel >= index) ++cur_sel;
        SyncWidget();
        return index;
      }
      case CB_DELETESTRING: {
        int index = static_cast<int>(wparam);
        if (index < 0 || index >= static_cast<int>(items.size())) return CB_ERR;
        items.erase(items.begin() + index);
        // Deleting the selected entry clears the selection but leaves text as it was. The
        // remaining count is returned.
        if (cur_sel == index) cur_sel = -1;
        else if (cur_sel > index) --cur_sel;
        SyncWidget();
        return static_cast<LRESULT>(items.size());
      }
      case CB_RESETCONTENT:
        items.clear();
        cur_sel = -1;
        text.clear();
        SyncWidget();
        return TRUE;
      case CB_GETCOUNT:
        return static_cast<LRESULT>(items.size());
      case CB_GETCURSEL:
        return cur_sel;
      case CB_SETCURSEL: {
        int index = static_cast<int>(wparam);
        // An out-of-range index, such as -1, clears the selection but keeps text and returns
        // CB_ERR.
        if (index < 0 || index >= static_cast<int>(items.size())) {
          cur_sel = -1;
          SyncWidget();
          return CB_ERR;
        }
        cur_sel = index;
        text = items[static_cast<size_t>(index)];
        SyncWidget();
        return index;
      }
      case CB_GETLBTEXTLEN: {
        int index = static_cast<int>(wparam);
        if (index < 0 || index >= static_cast<int>(items.size())) return CB_ERR;
        return static_cast<LRESULT>(items[static_cast<size_t>(index)].size());
      }
      case CB_GETLBTEXT: {
        int index = static_cast<int>(wparam);
        if (index < 0 || index >= static_cast<int>(items.size()) || lparam == 0) return CB_ERR;
        const std::string& entry = items[static_cast<size_t>(index)];
        // Copies the entry with its terminator, so lparam must hold the CB_GETLBTEXTLEN result
        // plus one byte.
        std::memcpy(reinterpret_cast<char*>(lparam), entry.c_str(), entry.size() + 1);
        return static_cast<LRESULT>(entry.size());
      }
      default:
        return 0;
    }
  }
  return 0;
}

void ClickButton(Window* button) {
  // A null or disabled button does nothing, not even a notification.
  if (button == nullptr || !button->enabled) return;
  DWORD type = button->style & BS_TYPEMASK;
  if (type == BS_AUTOCHECKBOX) {
    // An automatic checkbox toggles. Other button types only notify the parent.
    button->check = button->check ? 0 : 1;
    button->SyncWidget();
  } else if (type == BS_AUTORADIOBUTTON && button->parent != nullptr) {
    // Check this one and clear the other automatic radio buttons of its group:
    // a group starts at a control with WS_GROUP (or the first control) and runs
    // to the next one with WS_GROUP.
    auto& siblings = button->parent->children;
    auto self = std::find(siblings.begin(), siblings.end(), button);
    auto first = self;
    while (first != siblings.begin() && !((*first)->style & WS_GROUP)) --first;
    auto last = self + 1;
    while (last != siblings.end() && !((*last)->style & WS_GROUP)) ++last;
    for (auto it = first; it != last; ++it) {
      Window* other = *it;
      // Only automatic radio buttons of the group are cleared; other controls in the range are
      // untouched.
      if (other != button && (other->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON &&
          (other->kind == WindowKind::RadioButton) && other->check) {
        other->check = 0;
        other->SyncWidget();
      }
    }
    button->check = 1;
    button->SyncWidget();
  }
  if (button->parent != nullptr) {
    HWND parent = button->parent->handle();
    HWND self = button->handle();
    // The parent is told after the check state changes, with the control's id and BN_CLICKED in
    // wparam and its handle in lparam.
    Deliver(button->parent, WM_COMMAND, MAKEWPARAM(button->id, BN_CLICKED), reinterpret_cast<LPARAM>(self));
    (void)parent;
  }
}

void SelectComboEntry(Window* combo, int index) {
  // An index out of range is ignored and sends no notification.
  if (combo == nullptr || index < 0 || index >= static_cast<int>(combo->items.size())) return;
  combo->cur_sel = index;
  combo->text = combo->items[static_cast<size_t>(index)];
  combo->SyncWidget();
  if (combo->parent != nullptr) {
    // Unlike CB_SETCURSEL, this sends CBN_SELCHANGE, after text and selection are updated, as a
    // user's choice would.
    Deliver(combo->parent, WM_COMMAND, MAKEWPARAM(combo->id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo->handle()));
  }
}

}  // namespace tamsel::ui
