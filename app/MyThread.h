// The script runner: one thread per job, running the job's batch script
// hidden and reporting when it has ended.
#pragma once
#include "platform/ui/afx.h"

#define WM_RUN_SCRIPT (WM_USER + 1)
#define WM_SCRIPT_DONE (WM_USER + 100)
#define JOB_MAKE 10
#define JOB_RESTORE 20

// How a job's script ended, handed to the main window as lParam of
// WM_SCRIPT_DONE; the handler deletes it.
struct ScriptOutcome {
  DWORD ExitCode = 1;  // 0: every command of the script succeeded
  CString Reason;      // the first line the script wrote on its standard error
};

class CMyThread : public CWinThread {
  DECLARE_DYNCREATE(CMyThread)

 protected:
  CMyThread() = default;
  ~CMyThread() override = default;

 public:
  BOOL InitInstance() override;
  int ExitInstance() override;

 protected:
  void OnRunScript(WPARAM wParam, LPARAM lParam);
  static CString FirstLine(const CString& text);
  DECLARE_MESSAGE_MAP()
};
