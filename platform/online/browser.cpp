#include "platform/online/browser.h"

#include <strings.h>
#include <wx/filename.h>
#include <wx/thread.h>
#include <wx/webview.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/process.h"
#include "platform/text/codepage.h"

namespace tamsel::online {
namespace {

struct Record {
  wxWebView* view = nullptr;  // UI thread only
  test::BrowserState state;
};

std::mutex records_mutex;
std::unordered_map<HWND, Record>& Records() {
  static auto* records = new std::unordered_map<HWND, Record>();
  return *records;
}

template <class F>
void Update(HWND control, F change) {
  std::lock_guard<std::mutex> lock(records_mutex);
  auto it = Records().find(control);
  if (it != Records().end()) change(it->second);
}

std::string Utf8(const wxString& text) { return text.utf8_string(); }

// The pages shown need no accelerated compositing, and without a GPU (Xvfb,
// remote displays) it would run OpenGL in software. Off before the first
// view starts its web process, unless the user chose otherwise.
void PrepareWebEngine() {
  static std::once_flag once;
  std::call_once(once, [] { setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0); });
}

bool HasScheme(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;  // "C:" is no scheme
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

// "http://..." or "https://...", in any case.
bool IsWebAddress(const std::string& url) {
  auto scheme_is = [&url](const char* scheme) {
    size_t n = std::strlen(scheme);
    return url.size() > n + 3 && strncasecmp(url.c_str(), scheme, n) == 0 && url.compare(n, 3, "://") == 0;
  };
  return scheme_is("http") || scheme_is("https");
}

// Hands a web address to the desktop's opener; anything else stays.
void OpenOnDesktop(const std::string& url) {
  std::string gbk;
  if (IsWebAddress(url) && Utf8ToCp936(url, gbk)) ShellExecuteA(nullptr, "open", gbk.c_str(), nullptr, nullptr, 5);
}

// Pages get a window.open of ours, in every frame: the engine's own ends
// this process (an assertion in WebKitGTK 2.50) before any new-window
// request reaches us. An address opened during a click, made absolute, goes
// to OpenOnDesktop; the page gets no window back.
constexpr const char kOpenHandler[] = "tamselOpen";
constexpr const char kOpenScript[] = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tamselOpen;
  var open = function (url) {
    if (!handler || url === undefined || url === null || String(url) === '') return null;
    if (navigator.userActivation && !navigator.userActivation.isActive) return null;
    try { handler.postMessage(new URL(String(url), document.baseURI).href); } catch (e) {}
    return null;
  };
  Object.defineProperty(window, 'open', {value: open, writable: false, configurable: false});
})();)JS";

wxString ToUrl(const std::string& address) {
  std::string utf8;
  if (!Cp936ToUtf8(address, utf8)) utf8 = Cp936ToUtf8Lossy(address);
  if (!utf8.empty() && utf8[0] == '/') return wxFileName::FileNameToURL(wxFileName(wxString::FromUTF8(utf8)));
  if (HasScheme(utf8)) return wxString::FromUTF8(utf8);
  return "http://" + wxString::FromUTF8(utf8);
}

}  // namespace

wxWindow* CreateBrowserView(HWND control, wxWindow* parent, int x, int y, int width, int height) {
  {
    std::lock_guard<std::mutex> lock(records_mutex);
    Records()[control] = Record();
  }
  if (!wxThread::IsMain() || !wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) return nullptr;
  PrepareWebEngine();
  wxWebView* view = wxWebView::New(parent, wxID_ANY, wxWebViewDefaultURLStr, wxPoint(x, y), wxSize(width, height),
                                   wxWebViewBackendDefault, wxBORDER_NONE);
  if (view == nullptr) return nullptr;
  view->EnableContextMenu(false);
  view->Bind(wxEVT_WEBVIEW_LOADED, [control, view](wxWebViewEvent& event) {
    std::string url = Utf8(event.GetURL());
    std::string title = Utf8(view->GetCurrentTitle());
    Update(control, [&](Record& r) {
      r.state.loaded = url;
      r.state.title = title;
    });
    event.Skip();
  });
  view->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, [control](wxWebViewEvent& event) {
    std::string title = Utf8(event.GetString());
    Update(control, [&](Record& r) { r.state.title = title; });
    event.Skip();
  });
  view->Bind(wxEVT_WEBVIEW_ERROR, [control](wxWebViewEvent& event) {
    Update(control, [](Record& r) { ++r.state.errors; });
    event.Skip();
  });
  // A page that asks for a new window (a link with a target, a script)
  // gets the user's own browser, for web addresses only: the desktop's
  // opener would also open local files and start programs for other schemes.
  view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent& event) { OpenOnDesktop(Utf8(event.GetURL())); });
  if (view->AddScriptMessageHandler(kOpenHandler)) {
    view->AddUserScript(kOpenScript, wxWEBVIEW_INJECT_AT_DOCUMENT_START);
    // The only handler of the view (wx does not name it in the event on GTK).
    view->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED,
               [](wxWebViewEvent& event) { OpenOnDesktop(Utf8(event.GetString())); });
  }
  view->Bind(wxEVT_DESTROY, [control, view](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == view) {
      std::lock_guard<std::mutex> lock(records_mutex);
      auto it = Records().find(control);
      if (it != Records().end() && it->second.view == view) Records().erase(it);
    }
    event.Skip();
  });
  std::lock_guard<std::mutex> lock(records_mutex);
  Record& record = Records()[control];
  record.view = view;
  record.state.hosted = true;
  return view;
}

bool BrowserNavigate(HWND control, const std::string& address) {
  if (!wxThread::IsMain()) return false;
  wxWebView* view = nullptr;
  wxString url = ToUrl(address);
  {
    std::lock_guard<std::mutex> lock(records_mutex);
    auto it = Records().find(control);
    if (it == Records().end()) return false;
    it->second.state.navigations.push_back(address);
    view = it->second.view;
    if (view != nullptr) it->second.state.requested = Utf8(url);
  }
  if (view == nullptr) return false;
  view->LoadURL(url);
  return true;
}

}  // namespace tamsel::online

namespace tamsel::test {

BrowserState Browser(HWND control) {
  std::lock_guard<std::mutex> lock(online::records_mutex);
  auto it = online::Records().find(control);
  return it != online::Records().end() ? it->second.state : BrowserState();
}

}  // namespace tamsel::test
