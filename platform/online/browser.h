// The page view behind a hosted web browser control: a wxWebView (WebKitGTK)
// in the control's rectangle. The view is touched on the UI thread only.
#pragma once
#include <string>
#include <vector>

#include "platform/kernel/wintypes.h"

class wxWindow;

namespace tamsel::online {

// Creates the view for the control, a child of parent at the given pixel
// rectangle, showing an empty page. nullptr when no web engine is available
// (the control then stays empty; navigations are still recorded).
wxWindow* CreateBrowserView(HWND control, wxWindow* parent, int x, int y, int width, int height);

// Shows a page: an address ("scheme:..."; text without a scheme is taken as
// an http address) or an absolute local file path. address is code page 936.
// False when the control has no view or this is not the UI thread.
bool BrowserNavigate(HWND control, const std::string& address);

}  // namespace tamsel::online

namespace tamsel::test {

struct BrowserState {
  bool hosted = false;                   // the control has a page view
  std::vector<std::string> navigations;  // addresses given to BrowserNavigate, code page 936, in order
  std::string requested;                 // the URL last handed to the view (UTF-8)
  std::string loaded;                    // URL of the last page the view finished loading (UTF-8)
  std::string title;                     // that page's title (UTF-8)
  int errors = 0;                        // navigation errors reported by the view
};

// What the browser control has been asked to show and has shown. Any thread.
BrowserState Browser(HWND control);

}  // namespace tamsel::test
