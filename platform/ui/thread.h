// Threads with message queues: CWinThread, AfxBeginThread, thread messages,
// and plain threads created suspended.
#pragma once
#include "platform/kernel/handles.h"
#include "platform/ui/wnd.h"

#define CREATE_SUSPENDED 0x00000004u
#define THREAD_PRIORITY_NORMAL 0

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)

 public:
  CWinThread();
  ~CWinThread() override;

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  // The message loop: thread messages go through the message map until WM_QUIT.
  virtual int Run();
  BOOL CreateThread(DWORD flags = 0, UINT stack_size = 0, void* security = nullptr);
  BOOL PostThreadMessage(UINT message, WPARAM wparam, LPARAM lparam);
  DWORD ResumeThread();

  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  CWnd* m_pMainWnd = nullptr;
  BOOL m_bAutoDelete = TRUE;

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  HANDLE resume_ = nullptr;
};

CWinThread* AfxBeginThread(CRuntimeClass* thread_class, int priority = THREAD_PRIORITY_NORMAL, UINT stack_size = 0,
                           DWORD flags = 0, void* security = nullptr);
BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
#define PostThreadMessageA PostThreadMessage
DWORD GetCurrentThreadId();
// Blocks until a message arrives for the calling thread; FALSE for WM_QUIT.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT min, UINT max);
void PostQuitMessage(int code);

using _beginthreadex_proc_type = unsigned (*)(void*);
UINT_PTR _beginthreadex(void* security, unsigned stack_size, _beginthreadex_proc_type start, void* arg,
                        unsigned flags, unsigned* thread_id);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);

namespace tamsel::test {
// Makes the next count thread creations fail (AfxBeginThread, _beginthreadex).
void FailThreadCreations(int count);
}  // namespace tamsel::test
