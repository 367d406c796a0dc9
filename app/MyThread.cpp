#include "app/MyThread.h"

#include "app/job_state.h"
#include "platform/kernel/process.h"

IMPLEMENT_DYNCREATE(CMyThread, CWinThread)

BEGIN_MESSAGE_MAP(CMyThread, CWinThread)
  ON_THREAD_MESSAGE(WM_RUN_SCRIPT, OnRunScript)
END_MESSAGE_MAP()

BOOL CMyThread::InitInstance() { return TRUE; }

int CMyThread::ExitInstance() { return CWinThread::ExitInstance(); }

// Runs the job's script hidden, waits for it, and reports how it ended: its
// exit status and the first of its error lines (its progress goes to its
// standard output and is not looked at).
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
  auto* outcome = new ScriptOutcome;  // a script that could not be started has failed
  if (ShellExecuteExA(&info) && info.hProcess != nullptr) {
    WaitForSingleObject(info.hProcess, INFINITE);
    if (!GetExitCodeProcess(info.hProcess, &outcome->ExitCode)) outcome->ExitCode = 1;
    outcome->Reason = FirstLine(tamsel::ProcessErrorOutput(info.hProcess));
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);

  HWND main = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
  LPARAM result = reinterpret_cast<LPARAM>(outcome);
  if (main == nullptr) {
    delete outcome;
  } else if (wParam == JOB_MAKE) {
    ::SendMessage(main, WM_SCRIPT_DONE, JOB_MAKE, result);
  } else if (!::PostMessage(main, WM_SCRIPT_DONE, JOB_RESTORE, result)) {
    delete outcome;
  }
}

// The first line of text that is not blank, without its line end and
// trailing blanks.
CString CMyThread::FirstLine(const CString& text) {
  int start = 0;
  while (start < text.GetLength()) {
    int end = text.Find('\n', start);
    if (end < 0) end = text.GetLength();
    int last = end;
    while (last > start && (text[last - 1] == '\r' || text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    int first = start;
    while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
    if (first < last) return text.Mid(first, last - first);
    start = end + 1;
  }
  return CString();
}
