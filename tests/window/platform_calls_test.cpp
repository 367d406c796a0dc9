// Platform calls the jobs rely on: GUID text, runner-style threads with
// message queues, waiting on thread handles, and cross-thread SendMessage.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/kernel/events.h"
#include "platform/kernel/uuid.h"
#include "platform/ui/thread.h"
#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

constexpr DWORD kBounded = 10000;  // ms; only reached when a call misbehaves

UUID Guid(DWORD d1, WORD d2, WORD d3, std::initializer_list<BYTE> d4) {
  UUID g{};
  g.Data1 = d1;
  g.Data2 = d2;
  g.Data3 = d3;
  std::copy(d4.begin(), d4.end(), g.Data4);
  return g;
}

bool Same(const UUID& a, const UUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(UuidFromString, ParsesTheTextForm) {
  const UUID usb_class = Guid(0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00});
  struct Case {
    const char* text;
    UUID expected;
  };
  const Case cases[] = {
      {"36FC9E60-C465-11CF-8056-444553540000", usb_class},
      {"36fc9e60-c465-11cf-8056-444553540000", usb_class},
      {"36Fc9E60-c465-11Cf-8056-444553540000", usb_class},
      {"00000000-0000-0000-0000-000000000000", UUID{}},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
       Guid(0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"01234567-89AB-CDEF-0123-456789ABCDEF",
       Guid(0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UUID parsed;
    std::memset(&parsed, 0xA5, sizeof parsed);
    EXPECT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(c.text)), &parsed), RPC_S_OK);
    EXPECT_TRUE(Same(parsed, c.expected));
  }
}

TEST(UuidFromString, RejectsMalformedTextAndLeavesTheGuidAlone) {
  const char* const malformed[] = {
      "",
      "{36FC9E60-C465-11CF-8056-444553540000}",  // braces
      "36FC9E60-C465-11CF-8056-44455354000",     // one digit short
      "36FC9E60-C465-11CF-8056-4445535400000",   // one digit long
      "36FC9E60C465-11CF-8056-444553540000-",    // hyphens misplaced
      "36FC9E60-C465-11CF-80564-44553540000",
      "36FC9E60 C465 11CF 8056 444553540000",
      "36FC9E6G-C465-11CF-8056-444553540000",  // not hex: first field
      "36FC9E60-C46x-11CF-8056-444553540000",
      "36FC9E60-C465-11CF-8056-44455354000G",  // not hex: the last byte
      "36FC9E60-C465-11CF-8056-4445 5354000",
      "+6FC9E60-C465-11CF-8056-444553540000",
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    UUID parsed;
    std::memset(&parsed, 0xA5, sizeof parsed);
    UUID before = parsed;
    EXPECT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(text)), &parsed), RPC_S_INVALID_STRING_UUID);
    EXPECT_TRUE(Same(parsed, before));
  }
  // No text at all is the nil GUID; no GUID to fill is an error.
  UUID parsed;
  std::memset(&parsed, 0xA5, sizeof parsed);
  EXPECT_EQ(UuidFromStringA(nullptr, &parsed), RPC_S_OK);
  EXPECT_TRUE(Same(parsed, UUID{}));
  char text[] = "36FC9E60-C465-11CF-8056-444553540000";
  EXPECT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(text), nullptr), RPC_S_INVALID_STRING_UUID);
}

// A runner-like thread: InitInstance TRUE, one thread message in its map.
constexpr UINT kPing = WM_USER + 7;
std::atomic<DWORD> pinged_on{0};
std::atomic<LPARAM> ping_value{0};
HANDLE pinged = nullptr;

class PingThread : public CWinThread {
  DECLARE_DYNCREATE(PingThread)

 public:
  BOOL InitInstance() override { return TRUE; }
  int ExitInstance() override { return 7; }

 protected:
  void OnPing(WPARAM, LPARAM lParam) {
    pinged_on = GetCurrentThreadId();
    ping_value = lParam;
    SetEvent(pinged);
  }
  DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNCREATE(PingThread, CWinThread)

BEGIN_MESSAGE_MAP(PingThread, CWinThread)
  ON_THREAD_MESSAGE(kPing, OnPing)
END_MESSAGE_MAP()

// The jobs post WM_RUN_SCRIPT right after AfxBeginThread returns: the new
// thread's queue must already exist and its message map must receive it.
TEST(AfxBeginThread, ThreadMessagePostedAtOnceReachesTheMessageMap) {
  pinged = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(i);
    CWinThread* thread = AfxBeginThread(RUNTIME_CLASS(PingThread), 0, 0, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const DWORD id = thread->m_nThreadID;
    EXPECT_NE(id, GetCurrentThreadId());
    ASSERT_TRUE(::PostThreadMessage(id, kPing, 0, i));
    ASSERT_EQ(WaitForSingleObject(pinged, kBounded), WAIT_OBJECT_0);
    EXPECT_EQ(pinged_on.load(), id);
    EXPECT_EQ(ping_value.load(), i);
    ::PostThreadMessage(id, WM_QUIT, 0, 0);  // the thread deletes itself
  }
  // No queue, no thread: posting fails.
  EXPECT_FALSE(::PostThreadMessage(0x7FFFFFF0u, kPing, 0, 0));
  CloseHandle(pinged);
}

unsigned HeldThread(void* gate) {
  WaitForSingleObject(static_cast<HANDLE>(gate), INFINITE);
  return 42;
}

// A thread handle is unsignalled while the thread runs and signalled for good
// once it has ended; its exit code is then readable.
TEST(WaitForSingleObject, OnAThreadHandleReturnsWhenTheThreadEnds) {
  auto expect_running_then_ended = [](HANDLE thread, const std::function<void()>& end, DWORD code) {
    DWORD exit_code = 0;
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(GetExitCodeThread(thread, &exit_code));
    EXPECT_EQ(exit_code, static_cast<DWORD>(STILL_ACTIVE));
    end();
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &exit_code));
    EXPECT_EQ(exit_code, code);
  };
  {
    SCOPED_TRACE("CWinThread: ends on WM_QUIT with ExitInstance's code");
    CWinThread* thread = AfxBeginThread(RUNTIME_CLASS(PingThread), 0, 0, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;  // keeps the handle valid after the end
    thread->ResumeThread();
    const DWORD id = thread->m_nThreadID;
    expect_running_then_ended(thread->m_hThread, [id] { ::PostThreadMessage(id, WM_QUIT, 0, 0); }, 7);
    delete thread;
  }
  {
    SCOPED_TRACE("_beginthreadex: ends when its function returns");
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &HeldThread, gate, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    expect_running_then_ended(thread, [gate] { SetEvent(gate); }, 42);
    CloseHandle(thread);
    CloseHandle(gate);
  }
}

// A window of the program's dialog with a message handler of the test's own.
constexpr UINT kProbe = WM_USER + 50;

class Probe : public CWnd {
 public:
  std::atomic<WPARAM> value{0};
  std::atomic<DWORD> handled_on{0};

 protected:
  LRESULT OnProbe(WPARAM wParam, LPARAM) {
    handled_on = GetCurrentThreadId();
    value = wParam;
    return static_cast<LRESULT>(wParam * 2);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Probe, CWnd)
  ON_MESSAGE(kProbe, OnProbe)
END_MESSAGE_MAP()

// SendMessage from another thread returns only after the UI thread's handler
// has run, with its result; also while a message box runs its own loop (the
// make runner reports that way while a box may be open).
TEST(SendMessage, FromAnotherThreadWaitsForTheUiThreadsHandler) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    Probe probe;
    struct DetachOnUi {
      Probe& probe;
      ~DetachOnUi() {
        OnUi([this] { probe.Detach(); });
      }
    } detach{probe};
    const DWORD ui_thread = OnUiValue<DWORD>([] { return GetCurrentThreadId(); });
    ASSERT_TRUE(OnUiValue<bool>([&] { return probe.SubclassDlgItem(IDC_MODE_ZIP, Dlg()) != FALSE; }));
    const HWND hwnd = probe.m_hWnd;
    for (bool box_open : {false, true}) {
      SCOPED_TRACE(box_open ? "a message box is open" : "the UI thread is idle");
      BoxRecord box;
      if (box_open) {
        Click(IDC_MAKE);  // no target chosen: an owned box opens
        ASSERT_TRUE(WaitForBox(box));
      }
      int stale = 0, wrong_result = 0, wrong_thread = 0;
      std::thread sender([&] {
        for (WPARAM i = 1; i <= 50; ++i) {
          LRESULT result = ::SendMessage(hwnd, kProbe, i, 0);
          if (probe.value.load() != i) ++stale;
          if (result != static_cast<LRESULT>(i * 2)) ++wrong_result;
          if (probe.handled_on.load() != ui_thread) ++wrong_thread;
        }
      });
      sender.join();
      EXPECT_EQ(stale, 0);
      EXPECT_EQ(wrong_result, 0);
      EXPECT_EQ(wrong_thread, 0);
      if (box_open) AnswerBox(box, IDOK);
      probe.value = 0;
    }
  });
}

}  // namespace
}  // namespace tamsel::test
