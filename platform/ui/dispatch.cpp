/*
 * Moves work onto the wxWidgets UI thread and delivers messages to window records. PostToUiThread
 * queues a function without waiting, RunOnUiThread runs it there and blocks until it finishes, and
 * RunLoopUntil spins a nested event loop until a condition holds. SendMessage and PostMessage use
 * these to reach Deliver, which prefers the attached object's WindowProc over the class procedure.
 */
#include <wx/app.h>
#include <wx/evtloop.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ui/window_impl.h"

namespace tamsel::ui {
namespace {

// Until MarkUiThread runs, this holds the no-thread id, so IsUiThread is false on every thread.
std::thread::id ui_thread_id;

}  // namespace

void MarkUiThread() { ui_thread_id = std::this_thread::get_id(); }

bool IsUiThread() { return std::this_thread::get_id() == ui_thread_id; }

void PostToUiThread(std::function<void()> fn) {
  if (wxTheApp == nullptr) return;
  wxTheApp->CallAfter(std::move(fn));
  wxWakeUpIdle();
}

// The caller blocks until the UI thread runs fn, so the UI thread must be processing events; the
// wait is what keeps the locals captured by reference alive.
void RunOnUiThread(const std::function<void()>& fn) {
  if (IsUiThread() || wxTheApp == nullptr) {
    fn();
    return;
  }
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  PostToUiThread([&] {
    fn();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  done_cv.wait(lock, [&] { return done; });
}

void RunLoopUntil(const std::function<bool()>& done) {
  if (done()) return;
  wxGUIEventLoop loop;
  // A timer-free check: each pass through the idle handler tests the condition.
  struct Checker : wxEvtHandler {
    std::function<bool()> done;
    wxGUIEventLoop* loop;
    void OnIdle(wxIdleEvent& event) {
      if (done()) {
        if (loop->IsRunning()) loop->ScheduleExit(0);
      } else {
        event.RequestMore(false);
      }
    }
  };
  Checker checker;
  checker.done = done;
  checker.loop = &loop;
  wxTheApp->Bind(wxEVT_IDLE, &Checker::OnIdle, &checker);
  loop.Run();
  // Unbinding before returning keeps the idle handler from reaching the stack-held checker
  // afterwards.
  wxTheApp->Unbind(wxEVT_IDLE, &Checker::OnIdle, &checker);
}

LRESULT Deliver(Window* window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == nullptr) return 0;
  if (window->object != nullptr) return window->object->WindowProc(message, wparam, lparam);
  return window->ClassProc(message, wparam, lparam);
}

}  // namespace tamsel::ui

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  using namespace tamsel::ui;
  LRESULT result = 0;
  auto deliver = [&] {
    Window* window = FromHandle(hwnd);
    if (window != nullptr) result = Deliver(window, message, wparam, lparam);
  };
  RunOnUiThread(deliver);
  return result;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  using namespace tamsel::ui;
  if (FromHandle(hwnd) == nullptr) return FALSE;
  // The handle is checked now and looked up again when the message runs, since the window may be
  // destroyed in between.
  PostToUiThread([hwnd, message, wparam, lparam] {
    Window* window = FromHandle(hwnd);
    if (window != nullptr) Deliver(window, message, wparam, lparam);
  });
  return TRUE;
}
