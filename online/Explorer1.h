// CExplorer1: the wrapper of the web browser control.
#pragma once
#include "platform/ui/afx.h"

class CExplorer1 : public CWnd {
 protected:
  DECLARE_DYNCREATE(CExplorer1)

 public:
  CLSID const& GetClsid() { return CLSID_WebBrowser; }
  ~CExplorer1() override;
  BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
              UINT nID, CCreateContext* pContext = nullptr) override;

  // Shows a page: an address or a local file path.
  void Navigate(LPCTSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData, VARIANT* Headers);
};
