// The About box.
#pragma once
#include "platform/ui/afx.h"

class CAboutDlg : public CDialogEx {
 public:
  CAboutDlg();
};
