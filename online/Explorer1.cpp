/*
 * Hosts the web browser control as a child window and passes page requests to its dispatch
 * interface.
 */
#include "online/Explorer1.h"

IMPLEMENT_DYNCREATE(CExplorer1, CWnd)

CExplorer1::~CExplorer1() = default;

BOOL CExplorer1::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                        CWnd* pParentWnd, UINT nID, CCreateContext* pContext) {
  // The class name and context are ignored; the control comes from GetClsid.
  return CreateControl(GetClsid(), lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

void CExplorer1::Navigate(LPCTSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                          VARIANT* Headers) {
  static const BYTE parms[] = VTS_BSTR VTS_PVARIANT VTS_PVARIANT VTS_PVARIANT VTS_PVARIANT;
  // Dispatch member 0x68, taking one string and four variant pointers, with no return value.
  InvokeHelper(0x68, DISPATCH_METHOD, VT_EMPTY, nullptr, parms, URL, Flags, TargetFrameName, PostData, Headers);
}
