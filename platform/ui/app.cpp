#include "platform/ui/app.h"

#include <wx/app.h>
#include <wx/image.h>

#include <climits>
#include <cstdio>
#include <cerrno>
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

CWinApp* the_app = nullptr;

class TamselWxApp : public wxApp {
 public:
  bool OnInit() override {
    SetExitOnFrameDelete(false);
    wxInitAllImageHandlers();
    return true;
  }
};

std::string ExecutableName() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "tamsel";
  path[n] = '\0';
  std::string name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The working folder must be readable and fit the program's paths: at most
// 259 bytes in code page 936.
bool CheckWorkingFolder() {
  char cwd[PATH_MAX];
  std::string reason;
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    reason = std::string("无法读取当前工作目录(") + std::strerror(errno) + ")。";
    std::snprintf(cwd, sizeof cwd, "%s", "?");
  } else {
    std::string gbk;
    if (!tamsel::Utf8ToCp936(cwd, gbk)) {
      reason = "目录路径含有简体中文代码页无法表示的字符。";
    } else if (gbk.size() > MAX_PATH - 1) {
      reason = "目录路径太长(不能超过259个字节)。";
    } else {
      return true;
    }
  }
  std::string text = std::string("无法在此工作目录中运行:\n") + cwd + "\n\n" + reason + "\n请在其他目录中启动本程序。";
  MessageBoxA(nullptr, tamsel::Utf8ToCp936Lossy(text).c_str(), the_app ? the_app->m_pszAppName : "tamsel",
              MB_ICONHAND | MB_OK);
  return false;
}

int RunProgram() {
  if (the_app == nullptr) return 1;
  if (!CheckWorkingFolder()) return 1;
  if (!the_app->InitInstance()) return the_app->ExitInstance();
  return the_app->Run();
}

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR app_name) {
  the_app = this;
  app_name_ = app_name ? CString(app_name) : CString(tamsel::Utf8ToCp936Lossy(ExecutableName()));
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

void StartWindowSystem(int argc, char** argv) {
  static bool started = false;
  if (started) return;
  started = true;
  wxApp::SetInstance(new TamselWxApp());
  wxEntryStart(argc, argv);
  wxTheApp->CallOnInit();
  ui::ApplyCompactControlStyle();
  ui::UseProgramIcon();
  ui::MarkUiThread();
}

int RunOnWindowSystem(const std::function<int()>& program) {
  int code = 0;
  wxTheApp->CallAfter([&] {
    code = program();
    wxTheApp->ExitMainLoop();
  });
  wxTheApp->OnRun();
  return code;
}

int RunApplication(int argc, char** argv) {
  StartWindowSystem(argc, argv);
  int code = RunOnWindowSystem(RunProgram);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return code;
}

int RunApplicationObject() { return RunProgram(); }

}  // namespace tamsel
