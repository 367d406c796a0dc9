/*
 * Menus stand behind HMENU values as pointers to item lists. GetSystemMenu builds a window's
 * system menu on first use. OpenSystemMenu shows that menu as a wx popup, and the chosen item
 * reaches the dialog later as WM_SYSCOMMAND; while the popup is open, SystemMenuOwner names the
 * dialog. CMenu wraps the handles.
 */
#include <wx/menu.h>
#include <wx/window.h>

#include <unordered_map>

#include "platform/text/codepage.h"
#include "platform/ui/menu_impl.h"
#include "platform/ui/widgets.h"
#include "platform/ui/window_impl.h"
#include "platform/ui/wx_text.h"

namespace tamsel::ui {

namespace {
Window* menu_owner = nullptr;
}  // namespace

MenuObject* MenuFromHandle(HMENU menu) { return reinterpret_cast<MenuObject*>(menu); }

Window* SystemMenuOwner() { return menu_owner; }

void OpenSystemMenu(Window* dialog, const wxPoint* screen_point) {
  MenuObject* menu = MenuFromHandle(::GetSystemMenu(dialog->handle(), FALSE));
  if (menu == nullptr || dialog->wx == nullptr) return;
  wxMenu popup;
  std::unordered_map<int, UINT_PTR> commands;
  // Popup ids start above wxID_HIGHEST so they cannot clash with wx's own ids; the map leads each
  // one back to its item's command.
  int next = wxID_HIGHEST + 1;
  for (const MenuItem& item : menu->items) {
    if (item.flags & MF_SEPARATOR) {
      popup.AppendSeparator();
      continue;
    }
    wxString label = ToWx(item.text);
    // wx treats the text after a tab as an accelerator; a blank keeps the Alt+F4 hint as plain
    // label text.
    label.Replace("\t", " ");
    wxMenuItem* entry = popup.Append(next, label);
    entry->Enable(!(item.flags & (MF_GRAYED | MF_DISABLED)));
    commands[next++] = item.id;
  }
  HWND hwnd = dialog->handle();
  // The map is captured by reference; this holds because PopupMenu below runs the menu to its end
  // before it returns.
  popup.Bind(wxEVT_MENU, [hwnd, &commands](wxCommandEvent& e) {
    auto it = commands.find(e.GetId());
    if (it == commands.end()) return;
    UINT_PTR id = it->second;
    // Run the command after the popup has closed.
    PostToUiThread([hwnd, id] {
      // The window is looked up again, so a window destroyed in the meantime gets nothing.
      if (Window* w = FromHandle(hwnd)) Deliver(w, WM_SYSCOMMAND, id, 0);
    });
  });
  wxPoint at = screen_point != nullptr ? dialog->wx->ScreenToClient(*screen_point) : wxPoint(0, 0);
  // Saved and restored so a nested system menu reports the innermost dialog and hands back the
  // outer one afterwards.
  Window* outer = menu_owner;
  menu_owner = dialog;
  dialog->wx->PopupMenu(&popup, at);
  menu_owner = outer;
}

}  // namespace tamsel::ui

using tamsel::ui::MenuFromHandle;
using tamsel::ui::MenuObject;

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  tamsel::ui::Window* window = tamsel::ui::FromHandle(hwnd);
  if (window == nullptr || !(window->style & WS_SYSMENU)) return nullptr;
  // Revert discards an existing menu and returns nullptr; with no menu yet, revert falls through
  // and builds one.
  if (window->system_menu != nullptr && revert) {
    delete MenuFromHandle(window->system_menu);
    window->system_menu = nullptr;
    return nullptr;
  }
  if (window->system_menu == nullptr) {
    auto* menu = new MenuObject();
    auto add = [&](UINT_PTR id, const char* utf8) {
      menu->items.push_back({MF_STRING, id, tamsel::Utf8ToCp936Lossy(utf8)});
    };
    add(SC_MOVE, "移动(&M)");
    if (window->style & WS_THICKFRAME) add(SC_SIZE, "大小(&S)");
    menu->items.push_back({MF_SEPARATOR, 0, ""});
    add(SC_CLOSE, "关闭(&C)\tAlt+F4");
    window->system_menu = reinterpret_cast<HMENU>(menu);
  }
  return window->system_menu;
}

BOOL AppendMenuA(HMENU handle, UINT flags, UINT_PTR id, LPCSTR text) {
  MenuObject* menu = MenuFromHandle(handle);
  if (menu == nullptr) return FALSE;
  // Separators and null text are stored as empty strings.
  menu->items.push_back({flags, id, (flags & MF_SEPARATOR) || text == nullptr ? "" : text});
  return TRUE;
}

int GetMenuItemCount(HMENU handle) {
  MenuObject* menu = MenuFromHandle(handle);
  return menu ? static_cast<int>(menu->items.size()) : -1;
}

// Keeps one wrapper per handle value, made on the first request and never freed, so repeated calls
// return the same pointer.
CMenu* CMenu::FromHandle(HMENU menu) {
  static auto* wrappers = new std::unordered_map<HMENU, CMenu*>();
  CMenu*& wrapper = (*wrappers)[menu];
  if (wrapper == nullptr) {
    wrapper = new CMenu();
    wrapper->m_hMenu = menu;
  }
  return wrapper;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) { return AppendMenuA(m_hMenu, flags, id, text); }
UINT CMenu::GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
