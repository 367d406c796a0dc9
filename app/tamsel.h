// The application object.
#pragma once
#include "platform/ui/afx.h"

class CtamselApp : public CWinApp {
 public:
  CtamselApp();
  ~CtamselApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

 protected:
  DECLARE_MESSAGE_MAP()
};

// Defined once in tamsel.cpp; the framework finds the application through this single global.
extern CtamselApp theApp;
