// The application object and the program's entry.
#pragma once
#include "platform/ui/thread.h"

class CShellManager {};

class CWinApp : public CWinThread {
 public:
  explicit CWinApp(LPCSTR app_name = nullptr);
  ~CWinApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;
  void SetRegistryKey(LPCSTR key);
  void OnHelp();

  LPCSTR m_pszAppName = nullptr;  // the executable's name without extension
  LPCSTR m_pszRegistryKey = nullptr;
  DWORD m_dwRestartManagerSupportFlags = 0;
  HINSTANCE m_hInstance = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  CString app_name_;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
BOOL AfxEnableControlContainer();

namespace tamsel {
// Runs the application object's InitInstance on the calling thread with the
// window system started; returns the process exit code.
int RunApplication(int argc, char** argv);
}  // namespace tamsel
