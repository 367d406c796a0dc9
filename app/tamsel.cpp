/*
 * The application object runs the main dialog modally from InitInstance and then returns FALSE.
 * The framework therefore ends the program when the dialog closes instead of starting its own
 * message loop.
 */
#include "app/tamsel.h"

#include "app/tamselDlg.h"

BEGIN_MESSAGE_MAP(CtamselApp, CWinApp)
  ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CtamselApp::CtamselApp() { m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART; }

CtamselApp::~CtamselApp() = default;

CtamselApp theApp;

BOOL CtamselApp::InitInstance() {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  CWinApp::InitInstance();
  AfxEnableControlContainer();
  CShellManager* shell_manager = new CShellManager;
  SetRegistryKey("应用程序向导生成的本地应用程序");

  CtamselDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();

  delete shell_manager;
  m_pMainWnd = nullptr;
  return FALSE;
}

int CtamselApp::ExitInstance() { return CWinApp::ExitInstance(); }
