/*
 * Starts the wxWidgets window system and runs the MFC-style application object inside its main
 * loop. RunApplication starts wx and reports a missing or unreachable display on stderr. It then
 * posts RunProgram to run once the loop is going and ends the loop when RunProgram returns.
 * RunProgram checks that the working folder is usable, then calls InitInstance and Run on the
 * registered CWinApp, or ExitInstance when initialisation fails. The CWinApp constructor stores
 * itself in the_app, which AfxGetApp, AfxGetMainWnd and the folder check read.
 */
#include "platform/ui/app.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/kernel/files.h"
#include "platform/resources/resources.h"
#include "platform/text/codepage.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/app_internal.h"
#include "platform/ui/gtk_direct.h"
#include "platform/ui/icons.h"
#include "platform/ui/window_impl.h"

namespace {

// Set by each CWinApp constructor and cleared by the destructor only while it still points at that
// object.
CWinApp* the_app = nullptr;

class TamselWxApp : public wxApp {
 public:
  bool OnInit() override {
    // Closing the last frame does not end the loop. It ends when RunOnWindowSystem's program
    // returns.
    SetExitOnFrameDelete(false);
    wxInitAllImageHandlers();
    return true;
  }
};

std::string ExecutableName() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "tamsel";
  // The buffer is one byte short of its size, so the zero added here always fits.
  path[n] = '\0';
  std::string name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  size_t dot = name.rfind('.');
  // Only the last extension is cut, and a leading dot is kept: tool.bin becomes tool, while
  // .hidden stays as it is.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The scripts paste the working folder into their lines, the data path
// between double quotes: a line break or a quote in it would let the
// folder's name add commands or redirections.
bool ScriptsCanHold(const std::string& path) {
  // Rejects bytes below 0x20, DEL and the double quote. Bytes of two-byte characters are 0x40 or
  // higher, so they pass.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F || c == '"') return false;
  return true;
}

// The working folder must be readable and fit the program's paths: at most
// 259 bytes in code page 936, nothing the scripts cannot hold safely.
bool CheckWorkingFolder() {
  char cwd[PATH_MAX];
  std::string reason;
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    reason = std::string("无法读取当前工作目录(") + std::strerror(errno) + ")。";
    // cwd is set to "?" so the message below still has a folder to show.
    std::snprintf(cwd, sizeof cwd, "%s", "?");
  } else {
    std::string gbk;
    if (!tamsel::Utf8ToCp936(cwd, gbk)) {
      reason = "目录路径含有简体中文代码页无法表示的字符。";
    } else if (gbk.size() > MAX_PATH - 1) {
      reason = "目录路径太长(不能超过259个字节)。";
    } else if (!ScriptsCanHold(gbk)) {
      reason = "目录路径含有换行、控制字符或双引号,制作脚本无法安全使用。";
    } else {
      return true;
    }
  }
  std::string text = std::string("无法在此工作目录中运行:\n") + cwd + "\n\n" + reason + "\n请在其他目录中启动本程序。";
  // Before any application object exists, the title is "tamsel".
  MessageBoxA(nullptr, tamsel::Utf8ToCp936Lossy(text).c_str(), the_app ? the_app->m_pszAppName : "tamsel",
              MB_ICONHAND | MB_OK);
  return false;
}

int RunProgram() {
  if (the_app == nullptr) return 1;
  if (!CheckWorkingFolder()) return 1;
  // When InitInstance fails, Run is never called and ExitInstance's value becomes the exit code.
  if (!the_app->InitInstance()) return the_app->ExitInstance();
  return the_app->Run();
}

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR app_name) {
  the_app = this;
  // Without a given name, the executable's name is converted to code page 936.
  app_name_ = app_name ? CString(app_name) : CString(tamsel::Utf8ToCp936Lossy(ExecutableName()));
  // m_pszAppName points into app_name_, so it is valid only as long as this object lives.
  m_pszAppName = app_name_.GetString();
  m_hInstance = AfxGetInstanceHandle();
}

CWinApp::~CWinApp() {
  if (the_app == this) the_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }
void CWinApp::SetRegistryKey(LPCSTR key) { m_pszRegistryKey = key; }
void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() { return the_app; }
CWnd* AfxGetMainWnd() { return the_app ? the_app->m_pMainWnd : nullptr; }
BOOL AfxEnableControlContainer() { return TRUE; }

namespace tamsel {

bool StartWindowSystem(int argc, char** argv) {
  static bool started = false;
  // A second call returns true without starting wx again.
  if (started) return true;
  wxApp::SetInstance(new TamselWxApp());
  // Without a display wxWidgets cannot start; the caller says so, not wx's log.
  bool logging = wxLog::EnableLogging(false);
  bool ok = wxEntryStart(argc, argv);
  // The earlier logging setting is restored whether or not the start succeeded.
  wxLog::EnableLogging(logging);
  if (!ok) return false;
  started = true;
  wxTheApp->CallOnInit();
  ui::ApplyCompactControlStyle();
  ui::UseProgramIcon();
  // Marks the calling thread as the UI thread, after the app's OnInit, the control style and the
  // icon are set.
  ui::MarkUiThread();
  return true;
}

int RunOnWindowSystem(const std::function<int()>& program) {
  int code = 0;
  // CallAfter delays the program until the main loop is running. Capturing code by reference works
  // because OnRun returns only after ExitMainLoop.
  wxTheApp->CallAfter([&] {
    code = program();
    wxTheApp->ExitMainLoop();
  });
  wxTheApp->OnRun();
  return code;
}

int RunApplication(int argc, char** argv) {
  if (!StartWindowSystem(argc, argv)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A display variable that is set means the connection failed. Otherwise no display was named.
    if ((display && *display) || (wayland && *wayland))
      std::fprintf(stderr, "%s: 无法连接图形显示 %s,请在桌面会话中启动本程序\n", ExecutableName().c_str(),
                   display && *display ? display : wayland);
    else
      std::fprintf(stderr, "%s: 没有图形显示(DISPLAY 未设置),请在桌面会话中启动本程序\n", ExecutableName().c_str());
    return 1;
  }
  int code = RunOnWindowSystem(RunProgram);
  // wx is shut down only after the loop has returned and the exit code is known.
  wxTheApp->OnExit();
  wxEntryCleanup();
  return code;
}

// Runs the same start without setting up wx, so the caller must already have started the window
// system.
int RunApplicationObject() { return RunProgram(); }

}  // namespace tamsel
