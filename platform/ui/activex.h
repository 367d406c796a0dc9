// Hosted (ActiveX) controls: their class identifiers, creation by class and
// calls through their dispatch interface (CWnd::CreateControl and
// CWnd::InvokeHelper). The one class hosted is the web browser, whose page
// view is platform/online/browser.h.
#pragma once
#include "platform/kernel/wintypes.h"

using DISPID = LONG;
using VARTYPE = unsigned short;
using REFCLSID = const CLSID&;

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4

#define VT_EMPTY 0
#define VT_I4 3
#define VT_BSTR 8

// An automation value. Only empty values are passed here.
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  LONG lVal = 0;
};

// Argument lists of InvokeHelper, one code per argument: VTS_BSTR takes an
// LPCSTR, VTS_I4 a LONG, VTS_PVARIANT a VARIANT* (may be null).
#define VTS_BSTR "\x08"
#define VTS_I4 "\x03"
#define VTS_PVARIANT "\x4C"

// The web browser control. Its method 0x68 shows a page: (VTS_BSTR address,
// then four VTS_PVARIANT: flags, target frame, post data, headers; all four
// ignored).
extern const CLSID CLSID_WebBrowser;
#define DISPID_NAVIGATE 0x68

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
#define IsEqualCLSID IsEqualGUID
