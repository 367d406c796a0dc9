// Starting processes: shell execution of files and addresses, waitable
// process handles with exit codes, and the command interpreter call.
#pragma once
#include <functional>
#include <string>

#include "platform/kernel/handles.h"

// Show commands (the same values as the window layer's).
#ifndef SW_HIDE
#define SW_HIDE 0
#endif
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif
#ifndef SW_NORMAL
#define SW_NORMAL 1
#endif
#ifndef SW_SHOWMINIMIZED
#define SW_SHOWMINIMIZED 2
#endif
#ifndef SW_SHOWMAXIMIZED
#define SW_SHOWMAXIMIZED 3
#endif
#ifndef SW_MAXIMIZE
#define SW_MAXIMIZE 3
#endif
#ifndef SW_SHOWNOACTIVATE
#define SW_SHOWNOACTIVATE 4
#endif
#ifndef SW_SHOW
#define SW_SHOW 5
#endif
#ifndef SW_MINIMIZE
#define SW_MINIMIZE 6
#endif
#ifndef SW_SHOWMINNOACTIVE
#define SW_SHOWMINNOACTIVE 7
#endif
#ifndef SW_SHOWNA
#define SW_SHOWNA 8
#endif
#ifndef SW_RESTORE
#define SW_RESTORE 9
#endif
#ifndef SW_SHOWDEFAULT
#define SW_SHOWDEFAULT 10
#endif

#define SEE_MASK_DEFAULT 0x00000000u
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SEE_MASK_NOASYNC 0x00000100u
#define SEE_MASK_FLAG_NO_UI 0x00000400u

// hInstApp values of a failed shell execution (all <= 32).
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

#define ERROR_BAD_FORMAT 11u
#define ERROR_NO_ASSOCIATION 1155u

struct HKEY__;
using HKEY = HKEY__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;

struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOA = SHELLEXECUTEINFOA*;

// The structure size of the 32-bit layout, accepted beside sizeof.
#define SHELLEXECUTEINFOA_SIZE32 60u

// Runs lpFile (code page 936): a ".bat" file in the command interpreter, an
// executable file directly, an address ("scheme://...", "mailto:") through
// xdg-open. The working directory is lpDirectory, else the current one.
// With SEE_MASK_NOCLOSEPROCESS, hProcess receives a waitable process handle
// that the caller closes. On failure: FALSE, hProcess null, hInstApp <= 32
// and the last error set. A file run with nShow SW_HIDE reads no input, and
// its standard error is collected (tamsel::ProcessErrorOutput). The command interpreter runs with LANGUAGE set to the
// program's language (kProgramLanguage), so that the tools it starts report
// in the language of the program's own texts.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);

// Verb "open" (or null) only. Returns a value > 32 on success. An address
// is handed to xdg-open, which is not waited for.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);

// STILL_ACTIVE while the process runs, then its exit status (128 + signal
// number for a process killed by a signal).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

namespace tamsel {

// The command interpreter: COMSPEC when set, else "cmd" beside the running
// executable. Empty when neither can be determined.
std::string CommandInterpreterPath();

// Like the C runtime's system(): runs the interpreter with /c and the command
// line (code page 936), waits, and returns its exit status; -1 when it could
// not be started. With a null command line: nonzero when an interpreter is
// available.
int RunCommandLine(const char* command_line_cp936);

// What a process that ShellExecuteExA started hidden wrote on its standard
// error, in code page 936 (characters it lacks become '?'); at most the first
// 64 KiB. Complete once the process handle is signalled; empty for other
// handles.
std::string ProcessErrorOutput(HANDLE process);

// Environment variable naming a descriptor on which the interpreter writes
// its full exit status (wider than a POSIX exit status) before it ends.
inline constexpr const char* kInterpreterStatusFdVariable = "TAMSEL_CMD_STATUS_FD";

}  // namespace tamsel

namespace tamsel::test {

// One ShellExecuteA call; texts as given (code page 936), null as "".
struct ShellCall {
  HWND hwnd = nullptr;
  std::string verb;
  std::string file;
  std::string parameters;
  std::string directory;
  int show = 0;
};

// While set, ShellExecuteA starts nothing: it hands each call to the
// interceptor and returns its result. An empty function restores the shell.
void InterceptShellExecute(std::function<HINSTANCE(const ShellCall&)> interceptor);

}  // namespace tamsel::test
