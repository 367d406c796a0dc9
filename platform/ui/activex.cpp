/*
 * Hosts ActiveX-style controls on the wx window system, accepting only the web browser class.
 * CWnd::CreateControl describes the requested class and rectangle as a dialog item, naming the
 * class by its braced text, and has tamsel::ui::CreateControl make it inside a UI-thread call.
 * CreateHostedWidget parses that text back and returns a browser view for the web browser class,
 * or nullptr otherwise. CWnd::InvokeHelper decodes its variable arguments by the type-code string
 * and hands them to Dispatch on the UI thread. Dispatch acts only on the browser's navigate
 * method, passing the address to the browser view.
 */
#include "platform/ui/activex.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel/handles.h"
#include "platform/kernel/uuid.h"
#include "platform/online/browser.h"
#include "platform/text/codepage.h"
#include "platform/ui/activex_impl.h"
#include "platform/ui/widgets.h"
#include "platform/ui/wnd.h"

const CLSID CLSID_WebBrowser = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};

namespace tamsel::ui {
namespace {

// "{8856F961-...}" (braces optional, either case).
bool ParseClsid(const std::u16string& text, CLSID& clsid) {
  std::string ascii;
  for (char16_t c : text) {
    // Any non-ASCII unit rejects the text. Braces are dropped wherever they stand, so the rest
    // must be the bare form that UuidFromStringA accepts.
    if (c > 0x7F) return false;
    if (c != u'{' && c != u'}') ascii += static_cast<char>(c);
  }
  return UuidFromStringA(reinterpret_cast<RPC_CSTR>(ascii.data()), &clsid) == RPC_S_OK;
}

std::u16string ClsidText(const CLSID& clsid) {
  char text[40];
  // Uppercase hex, 32 digits, four dashes and two braces make 38 characters, which fits the
  // 40-byte buffer with its terminator.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", clsid.Data1, clsid.Data2,
                clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4],
                clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  // ASCII bytes widen to the same UTF-16 code units.
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// One decoded InvokeHelper argument: type holds its code, and only the field matching that code is
// filled.
struct Argument {
  BYTE type;
  const char* text = nullptr;
  LONG number = 0;
  VARIANT* variant = nullptr;
};

void Dispatch(HWND control, DISPID id, WORD flags, const std::vector<Argument>& arguments) {
  Window* window = FromHandle(control);
  // Handles that are not hosted controls are ignored without any error.
  if (window == nullptr || window->kind != WindowKind::ActiveX) return;
  // Only navigate, called as a method with a string first argument, does anything, and the
  // remaining arguments are not read. A null string navigates to an empty address.
  if (id == DISPID_NAVIGATE && (flags & DISPATCH_METHOD) && !arguments.empty() && arguments[0].type == VT_BSTR) {
    online::BrowserNavigate(control, arguments[0].text != nullptr ? arguments[0].text : "");
  }
}

}  // namespace

wxWindow* CreateHostedWidget(Window* control, const std::u16string& clsid_text, wxWindow* parent, int x, int y,
                             int width, int height) {
  CLSID clsid{};
  // Text that does not parse and any class other than the web browser both give nullptr.
  if (!ParseClsid(clsid_text, clsid) || !IsEqualCLSID(clsid, CLSID_WebBrowser)) return nullptr;
  return online::CreateBrowserView(control->handle(), parent, x, y, width, height);
}

}  // namespace tamsel::ui

using tamsel::ui::Window;

BOOL CWnd::Create(LPCSTR, LPCSTR, DWORD, const RECT&, CWnd*, UINT, CCreateContext*) {
  // Windows of registered classes are not made here: controls come from
  // dialog templates or CreateControl.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL CWnd::CreateControl(REFCLSID clsid, LPCSTR window_name, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // Fails with ERROR_INVALID_PARAMETER when this CWnd is already attached, has no parent, or asks
  // for another class.
  if (m_hWnd != nullptr || parent == nullptr || !IsEqualCLSID(clsid, CLSID_WebBrowser)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HWND created = nullptr;
  // created stays null when the parent is not a dialog with a widget or the control cannot be
  // made, and that null is the failure checked below.
  tamsel::ui::RunOnUiThread([&] {
    Window* dialog = tamsel::ui::FromHandle(parent->m_hWnd);
    if (dialog == nullptr || dialog->wx == nullptr) return;
    // Values are clamped to the short range of the item: a rectangle from 0 to 40000 gets width
    // 32767.
    auto clamp = [](LONG v) { return static_cast<short>(std::clamp<LONG>(v, -32768, 32767)); };
    tamsel::res::DialogItem item;
    item.style = style | WS_CHILD;
    item.x = clamp(rect.left);
    item.y = clamp(rect.top);
    item.cx = clamp(rect.right - rect.left);
    item.cy = clamp(rect.bottom - rect.top);
    item.id = id;
    // The class is given as its braced text, which is the form ParseClsid reads back.
    item.window_class = {false, 0, tamsel::ui::ClsidText(clsid)};
    std::u16string title;
    // The caller's title is in code page 936 and is stored as UTF-16.
    if (window_name != nullptr) tamsel::Cp936ToUtf16(window_name, title);
    item.title = {false, 0, title};
    // Dialog units of these sizes are pixels.
    Window* control = tamsel::ui::CreateControl(dialog, item, tamsel::ui::DialogUnits{4, 8});
    if (control != nullptr) created = control->handle();
  });
  if (created == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Binds the new handle to this CWnd, and the result of Attach is returned.
  return Attach(created);
}

void CWnd::InvokeHelper(DISPID id, WORD flags, VARTYPE result_type, void* result, const BYTE* param_info, ...) {
  std::vector<tamsel::ui::Argument> arguments;
  va_list list;
  va_start(list, param_info);
  // Reads one variadic argument per code until the zero terminator. A null param_info reads none.
  for (const BYTE* p = param_info; p != nullptr && *p != 0; ++p) {
    tamsel::ui::Argument argument{*p};
    if (*p == VT_BSTR) {
      argument.text = va_arg(list, const char*);
    } else if (*p == VT_I4) {
      argument.number = va_arg(list, LONG);
    } else if (*p == static_cast<BYTE>(VTS_PVARIANT[0])) {
      argument.variant = va_arg(list, VARIANT*);
    } else {
      break;  // an unknown code: the rest cannot be read
    }
    arguments.push_back(argument);
  }
  va_end(list);
  // An I4 result is always set to 0. Other result types are left untouched.
  if (result != nullptr && result_type == VT_I4) *static_cast<LONG*>(result) = 0;
  // The handle is copied before the UI-thread call, and the lambda uses that copy.
  HWND control = m_hWnd;
  tamsel::ui::RunOnUiThread([&] { tamsel::ui::Dispatch(control, id, flags, arguments); });
}
