#include "app/MyThread.h"

#include "app/job_state.h"
#include "platform/kernel/process.h"

IMPLEMENT_DYNCREATE(CMyThread, CWinThread)

BEGIN_MESSAGE_MAP(CMyThread, CWinThread)
  ON_THREAD_MESSAGE(WM_RUN_SCRIPT, OnRunScript)
END_MESSAGE_MAP()

BOOL CMyThread::InitInstance() { return TRUE; }

int CMyThread::ExitInstance() { return CWinThread::ExitInstance(); }

// Runs the job's script hidden, waits for it, and reports its exit status as
// lParam of WM_SCRIPT_DONE (0 = success).
void CMyThread::OnRunScript(WPARAM wParam, LPARAM lParam) {
  IdleFlag = 0;
  CString script;
  if (wParam == JOB_MAKE) {
    script = AppDirectory + "command.bat";
  } else if (wParam == JOB_RESTORE) {
    script = AppDirectory + "destro.bat";
  } else {
    return;
  }

  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  info.lpFile = script;
  info.lpParameters = "";
  info.lpDirectory = nullptr;
  info.nShow = static_cast<int>(lParam);
  DWORD status = 1;  // a script that could not be started has failed
  if (ShellExecuteExA(&info) && info.hProcess != nullptr) {
    WaitForSingleObject(info.hProcess, INFINITE);
    if (!GetExitCodeProcess(info.hProcess, &status)) status = 1;
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);

  HWND main = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
  if (wParam == JOB_MAKE) {
    ::SendMessage(main, WM_SCRIPT_DONE, JOB_MAKE, static_cast<LPARAM>(status));
  } else {
    ::PostMessage(main, WM_SCRIPT_DONE, JOB_RESTORE, static_cast<LPARAM>(status));
  }
}
