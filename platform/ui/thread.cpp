/*
 * Emulates Win32 threads and per-thread message queues on top of std::thread. Each thread gets a
 * DWORD id from a counter, and its queue lives in a map keyed by that id. PostThreadMessage
 * appends to the queue and GetMessage blocks on it. A thread handle is a reference-counted
 * ThreadObject shared by the handle and the running thread, and it is signalled when the thread
 * ends. A thread created suspended waits on a manual-reset event until resumed.
 * FailThreadCreations makes the next given number of creations fail.
 */
#include "platform/ui/thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/kernel/events.h"
#include "platform/ui/app.h"

namespace tamsel {
namespace {

std::atomic<int> failing_creations{0};

// The compare-exchange reloads n on failure, so concurrent callers each use up one count. With 2
// set, the first two calls return true and the third returns false.
bool CreationFails() {
  int n = failing_creations.load();
  while (n > 0) {
    if (failing_creations.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// A thread: signalled when it ends; shared by its handle and the thread itself.
// Owns the event a suspended thread waits on, closed with the last reference.
class ThreadObject : public KernelObject {
 public:
  ~ThreadObject() override {
    if (resume != nullptr) CloseHandle(resume);
  }
  // Closing the handle drops only the handle's reference; the running thread may still hold its
  // own.
  void Close() override { Release(); }
  void AddRef() { refs_.fetch_add(1); }
  void Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }
  void Finish(DWORD code) {
    // The exit code is stored before finished_ is set, so any reader that sees finished_ also sees
    // the code.
    exit_code_ = code;
    finished_ = true;
    Signal();
  }
  // Reports STILL_ACTIVE until Finish has run.
  DWORD ExitCode() const { return finished_ ? exit_code_.load() : STILL_ACTIVE; }
  HANDLE resume = nullptr;

 private:
  std::atomic<int> refs_{1};
  std::atomic<DWORD> exit_code_{0};
  std::atomic<bool> finished_{false};
};

struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<MSG> messages;
};

std::mutex queues_mutex;
// Neither the map nor any Queue is ever freed, so a Queue pointer stays valid after the lock is
// released.
std::unordered_map<DWORD, Queue*>& Queues() {
  static auto* queues = new std::unordered_map<DWORD, Queue*>();
  return *queues;
}

std::atomic<DWORD> next_thread_id{1};
// A thread not started here gets an id lazily, the first time it calls GetCurrentThreadId.
thread_local DWORD current_thread_id = 0;

Queue* QueueOf(DWORD id, bool create) {
  std::lock_guard<std::mutex> lock(queues_mutex);
  auto it = Queues().find(id);
  if (it != Queues().end()) return it->second;
  if (!create) return nullptr;
  auto* queue = new Queue();
  Queues()[id] = queue;
  return queue;
}

}  // namespace
}  // namespace tamsel

using tamsel::ThreadObject;

DWORD GetCurrentThreadId() {
  if (tamsel::current_thread_id == 0) tamsel::current_thread_id = tamsel::next_thread_id.fetch_add(1);
  return tamsel::current_thread_id;
}

// Fails for an id without a queue, which means a thread that was not created here and has never
// called GetMessage.
BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  tamsel::Queue* queue = tamsel::QueueOf(thread_id, false);
  if (queue == nullptr) return FALSE;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->messages.push_back(MSG{nullptr, message, wparam, lparam});
  }
  queue->ready.notify_one();
  return TRUE;
}

// The window and range filters are ignored. The call blocks until a message arrives and returns
// FALSE for WM_QUIT, which is still removed from the queue.
BOOL GetMessage(MSG* msg, HWND, UINT, UINT) {
  tamsel::Queue* queue = tamsel::QueueOf(GetCurrentThreadId(), true);
  std::unique_lock<std::mutex> lock(queue->mutex);
  queue->ready.wait(lock, [queue] { return !queue->messages.empty(); });
  *msg = queue->messages.front();
  queue->messages.pop_front();
  return msg->message != WM_QUIT;
}

void PostQuitMessage(int code) { PostThreadMessage(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(code), 0); }

BEGIN_MESSAGE_MAP(CWinThread, CCmdTarget)
END_MESSAGE_MAP()

CWinThread::CWinThread() = default;
CWinThread::~CWinThread() {
  if (m_hThread != nullptr) CloseHandle(m_hThread);
}

BOOL CWinThread::InitInstance() { return FALSE; }
int CWinThread::ExitInstance() { return 0; }

// Each thread message is dispatched through the message map; messages with no entry are dropped.
// The loop ends at WM_QUIT.
int CWinThread::Run() {
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(msg.message, 0, 0);
    if (entry != nullptr) entry->pfn(this, msg.wParam, msg.lParam);
  }
  return ExitInstance();
}

BOOL CWinThread::CreateThread(DWORD flags, UINT, void*) {
  if (tamsel::CreationFails()) return FALSE;
  auto* object = new ThreadObject();
  // Two references now exist: one for m_hThread and one for the thread itself.
  object->AddRef();  // one for the running thread
  m_hThread = object;
  std::mutex started_mutex;
  std::condition_variable started_cv;
  bool started = false;
  HANDLE resume = (flags & CREATE_SUSPENDED) ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  object->resume = resume;
  resume_ = resume;
  DWORD id = tamsel::next_thread_id.fetch_add(1);
  m_nThreadID = id;
  // The queue is created before the thread starts, so PostThreadMessage succeeds as soon as this
  // returns.
  tamsel::QueueOf(id, true);
  try {
    std::thread([this, object, id, resume, &started_mutex, &started_cv, &started] {
      tamsel::current_thread_id = id;
      if (m_pMainWnd == nullptr && AfxGetApp() != nullptr) m_pMainWnd = AfxGetApp()->m_pMainWnd;
      {
        std::lock_guard<std::mutex> lock(started_mutex);
        // Set before any wait for resume, so a suspended creation can still return.
        started = true;
      }
      started_cv.notify_all();
      if (resume != nullptr) WaitForSingleObject(resume, INFINITE);
      int code;
      if (InitInstance()) {
        code = Run();
      } else {
        code = ExitInstance();
      }
      // After delete this, no member may be touched. object and code are locals, so a waiter on
      // the handle sees the end only once the CWinThread is gone.
      BOOL auto_delete = m_bAutoDelete;
      if (auto_delete) delete this;  // closes the handle's reference
      object->Finish(static_cast<DWORD>(code));
      object->Release();
    }).detach();
  } catch (...) {
    object->Release();
    object->Release();
    m_hThread = nullptr;
    return FALSE;
  }
  // The started flag, mutex and condition variable are locals captured by reference, so returning
  // before the thread has signalled would leave it touching dead stack memory.
  std::unique_lock<std::mutex> lock(started_mutex);
  started_cv.wait(lock, [&] { return started; });
  return TRUE;
}

DWORD CWinThread::ResumeThread() {
  auto* object = dynamic_cast<ThreadObject*>(tamsel::ObjectFromHandle(m_hThread));
  if (resume_ == nullptr || object == nullptr) return 0;
  // Once resumed, an auto-deleting thread may delete this CWinThread and close
  // its handle; the extra reference keeps the thread object, and so the
  // event, alive until SetEvent has returned.
  object->AddRef();
  SetEvent(resume_);
  object->Release();
  return 1;
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::PostThreadMessage(m_nThreadID, message, wparam, lparam);
}

IMPLEMENT_DYNAMIC(CWinThread, CObject)

CWinThread* AfxBeginThread(CRuntimeClass* thread_class, int, UINT stack_size, DWORD flags, void* security) {
  if (thread_class == nullptr) return nullptr;
  CObject* object = thread_class->CreateObject();
  auto* thread = dynamic_cast<CWinThread*>(object);
  if (thread == nullptr) {
    delete object;
    return nullptr;
  }
  // Always created suspended, so the caller holds the pointer before the thread runs and can
  // possibly delete itself. It is resumed below unless the caller asked for suspension.
  if (!thread->CreateThread(flags | CREATE_SUSPENDED, stack_size, security)) {
    delete thread;
    return nullptr;
  }
  if (!(flags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

namespace {

struct PlainThreadStart {
  _beginthreadex_proc_type start;
  void* arg;
};

}  // namespace

UINT_PTR _beginthreadex(void*, unsigned, _beginthreadex_proc_type start, void* arg, unsigned flags,
                        unsigned* thread_id) {
  // Returns 0 on failure. Otherwise it returns the ThreadObject as the handle, holding the
  // handle's reference.
  if (start == nullptr || tamsel::CreationFails()) return 0;
  auto* object = new ThreadObject();
  object->AddRef();
  HANDLE resume = (flags & CREATE_SUSPENDED) ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  object->resume = resume;
  DWORD id = tamsel::next_thread_id.fetch_add(1);
  if (thread_id != nullptr) *thread_id = id;
  try {
    std::thread([object, start, arg, id, resume] {
      tamsel::current_thread_id = id;
      if (resume != nullptr) WaitForSingleObject(resume, INFINITE);
      unsigned code = start(arg);
      object->Finish(code);
      object->Release();
    }).detach();
  } catch (...) {
    object->Release();
    object->Release();
    return 0;
  }
  return reinterpret_cast<UINT_PTR>(static_cast<HANDLE>(object));
}

// Returns -1 for a handle that is not a thread, 0 for a thread not created suspended, and 1 once
// the event is set. The event is manual-reset, so it stays set after that.
DWORD ResumeThread(HANDLE thread) {
  auto* object = dynamic_cast<ThreadObject*>(tamsel::ObjectFromHandle(thread));
  if (object == nullptr) return static_cast<DWORD>(-1);
  if (object->resume == nullptr) return 0;
  SetEvent(object->resume);
  return 1;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
  auto* object = dynamic_cast<ThreadObject*>(tamsel::ObjectFromHandle(thread));
  if (object == nullptr || code == nullptr) return FALSE;
  *code = object->ExitCode();
  return TRUE;
}

// Replaces the pending count rather than adding to it.
void tamsel::test::FailThreadCreations(int count) { tamsel::failing_creations.store(count); }
