// The vendor site: the browser's start page and the update button, against
// the in-process server (or a loopback port that refuses connections).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "app/job_state.h"
#include "http_server.h"
#include "online/Explorer1.h"
#include "platform/kernel/process.h"
#include "platform/online/browser.h"
#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

// The caption every message box of the program is expected to carry, compared as UTF-8 through
// CaptionUtf8.
const char kCaption[] = "Tamsel3.1精简版";
// Box text for a manifest that announces a newer version; the update test also compares against it
// to decide whether the shell may be asked to open an address.
const char kNewVersion[] = "恭喜你,有新版本了..请点击下载";
const char kCurrent[] = "恭喜你,当前已经是最新版本！";
// Box text shown instead of any check while IdleFlag is 0.
const char kJobPending[] = "U盘系统正在制作中，请勿升级!";
// The update check failed, and why.
const char kNoConnection[] = "无法连接升级服务器,请检查网络后重试!";
// Expected when the server answers /version.ini with 404.
const char kNoManifest[] = "升级服务器上没有版本信息,请稍后重试!";
// Expected when the server answers with a status such as 500, or sends fewer bytes than it
// declared.
const char kDownloadFailed[] = "下载版本信息失败,请稍后重试!";
// Expected when version.ini cannot be written, as when a folder of that name is in the way.
const char kNotSaved[] = "无法在程序所在文件夹保存版本信息,请检查该文件夹后重试!";

// ShellExecuteA calls, recorded instead of started.
class ShellRecorder {
 public:
  // Installs the interceptor for the object's whole lifetime, so the program's ShellExecuteA calls
  // are stored and nothing is launched.
  ShellRecorder() {
    InterceptShellExecute([this](const ShellCall& call) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
      // ShellExecuteA reports success with a value above 32, so returning 42 lets the caller go on
      // as if the address had opened.
      return reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(42));
    });
  }
  // Removes the interceptor, so later tests do not call into a recorder that no longer exists.
  ~ShellRecorder() { InterceptShellExecute(nullptr); }
  // Returns a copy taken under the lock, so the test thread can inspect the calls while the
  // interceptor may still append from another thread.
  std::vector<ShellCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  // Guards calls_ between the interceptor callback and Calls().
  std::mutex mutex_;
  std::vector<ShellCall> calls_;
};

// Reads the browser's window handle on the UI thread, where the dialog object lives.
HWND BrowserControl() {
  return OnUiValue<HWND>([] { return Dlg()->Browser.m_hWnd; });
}

// Puts the title in both the head and the body, so tests can wait on the title the browser reports
// once the page has loaded.
std::string Page(const std::string& title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><p>" + title + "</p></body></html>\n";
}

// ---------------------------------------------------------------------------
// Start page

enum class Site { kServer, kServerWithSlash, kRefused };

// One start-up scenario: the folder the workspace uses, which site address is configured, and
// whether a local fallback page exists.
struct StartCase {
  const char* name;
  std::string folder;
  Site site;
  bool local_page;  // default/2.html exists
};

// gtest prints parameters with PrintTo in its messages; printing only the case name keeps them
// short.
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartPage : public testing::TestWithParam<StartCase> {};

TEST_P(StartPage, ShowsTheSitePageOrTheLocalOne) {
  const StartCase& c = GetParam();
  // The folder name varies, so a path with Chinese characters and blanks is also tried.
  Workspace work(c.folder);
  work.WriteDataFile();
  HttpServer server;
  HttpResponse vendor(200, Page("Vendor page"));
  vendor.content_type = "text/html; charset=utf-8";
  server.Serve("/software.html", vendor);
  // In the kRefused cases no site is written, and the expected navigation is the local
  // default/2.html.
  if (c.site == Site::kServer) work.Site(server.Address());
  // Even with a trailing slash, the expected address below has a single slash before
  // software.html.
  if (c.site == Site::kServerWithSlash) work.Site(server.Address() + "/");
  if (c.local_page) {
    std::filesystem::create_directory(work.File("default"));
    work.WriteFile("default/2.html", Page("本地启动页"));
  }
  bool online = c.site != Site::kRefused;
  // Online cases expect the server address plus /software.html. Offline cases expect the workspace
  // path converted by Gbk with /default/2.html appended, even when that file was not created.
  std::string expected = online ? server.Address() + "/software.html" : Gbk(work.Path() + "/default/2.html");
  RunProgram([&] {
    HWND browser = BrowserControl();
    ASSERT_NE(browser, nullptr);
    // Chosen during start-up, before the window showed, and only once.
    BrowserState state = Browser(browser);
    EXPECT_TRUE(state.hosted);
    // Exactly one navigation, recorded during start-up; a second one would mean the page was
    // chosen twice.
    EXPECT_EQ(state.navigations, std::vector<std::string>{expected});
    if (online) {
      EXPECT_TRUE(WaitFor([&] {
        BrowserState s = Browser(browser);
        // Both the loaded address and the title must match, because the served page is titled
        // Vendor page.
        return s.loaded == expected && s.title == "Vendor page";
      }));
      // At least one request, because the browser may fetch the page more than once.
      EXPECT_GE(server.Requests("/software.html"), 1);
    } else if (c.local_page) {
      // The title and the loaded address are reported apart: wait for both.
      EXPECT_TRUE(WaitFor([&] {
        BrowserState s = Browser(browser);
        return s.title == "本地启动页" && s.loaded.rfind("file:///", 0) == 0;
      })) << Browser(browser).loaded;
      // The local page must be shown without the server having been asked for its page.
      EXPECT_EQ(server.Requests("/software.html"), 0);
    } else {
      // The browser's own error page; the program says nothing.
      EXPECT_TRUE(WaitFor([&] { return Browser(browser).errors > 0; }));
    }
    // No message box appears in any start-page case, including the one that ends on the browser's
    // own error page.
    EXPECT_TRUE(Boxes().empty());
    // The browser sits in its control's place, and the start-up order went on.
    ControlState place = State(IDC_EXPLORER1);
    // Expected left edge is 12 * 7 / 4.0 = 21 pixels, within one pixel; the expected width below
    // is 106 * 7 / 4.0 = 185.5.
    EXPECT_NEAR(place.rect.left, 12 * 7 / 4.0, 1);
    EXPECT_NEAR(place.rect.right - place.rect.left, 106 * 7 / 4.0, 1);
    // A non-null DialogDc shows that start-up went on past placing the browser.
    EXPECT_NE(OnUiValue<HDC>([] { return Dlg()->DialogDc; }), nullptr);
  });
}

// The name lambda turns each case's name into the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Online, StartPage,
    testing::Values(StartCase{"SiteReachable", "work", Site::kServer, true},
                    StartCase{"SiteGivenWithTrailingSlash", "work", Site::kServerWithSlash, false},
                    StartCase{"NoServerShowsTheLocalPage", "work", Site::kRefused, true},
                    StartCase{"LocalPageInAFolderWithChineseAndBlanks", "网页 目录", Site::kRefused, true},
                    StartCase{"LocalPageMissing", "work", Site::kRefused, false}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Update check

struct UpdateCase {
  const char* name;
  std::optional<HttpResponse> manifest;  // served as /version.ini; none: the site refuses connections
  const char* earlier;                   // version.ini before the click; null: none
  const char* box;                       // what the box says
  std::string url;                       // what the shell is asked to open; empty: nothing
};

void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class UpdateCheck : public testing::TestWithParam<UpdateCase> {};

// For each manifest case, clicks the update button once, then checks the box, the shell calls, the
// version.ini copy and the number of server requests.
TEST_P(UpdateCheck, ReportsTheVersionAndKeepsOrDeletesTheManifest) {
  const UpdateCase& c = GetParam();
  Workspace work;
  work.WriteDataFile();
  HttpServer server;
  if (c.manifest) {
    server.Serve("/version.ini", *c.manifest);
    work.Site(server.Address());
  }
  // An earlier copy lets the cases tell whether a failed check keeps it and whether a successful
  // one overwrites it.
  if (c.earlier != nullptr) work.WriteFile("version.ini", c.earlier);
  // A download counts as complete only for a status below 400 with nothing missing; for example
  // 404, 500, CutShort and a missing manifest all give false.
  bool downloads = c.manifest && c.manifest->status < 400 && c.manifest->missing == 0;
  // Whether the box announces a new version; only then may the shell be asked to open an address.
  bool announces = std::string(c.box) == kNewVersion;
  ShellRecorder shell;
  RunProgram([&] {
    Click(IDC_UPDATE);
    BoxRecord box;
    ASSERT_TRUE(WaitForBox(box));
    EXPECT_EQ(box.TextUtf8(), c.box);
    EXPECT_EQ(box.CaptionUtf8(), kCaption);
    // A check that failed warns; its result is news.
    EXPECT_EQ(box.type, downloads ? MB_OK : MB_OK | MB_ICONEXCLAMATION);
    // The box has no owner in every case.
    EXPECT_EQ(box.owner, nullptr);
    // No owner: the main window stays usable while the box shows.
    EXPECT_TRUE(IsEnabled(MainWindow()));
    // The shell is asked, and the copy deleted, only once the box is dismissed.
    EXPECT_TRUE(shell.Calls().empty());
    if (downloads) {
      // While the box is still shown, version.ini already holds the downloaded body, replacing any
      // earlier copy.
      EXPECT_EQ(work.Read("version.ini"), c.manifest->body);
    }
    AnswerBox(box, IDOK);

    std::vector<ShellCall> calls = shell.Calls();
    // An announcement with no opened address (no URL, or an address that is not http or https)
    // opens nothing, yet the copy is still deleted.
    if (announces && c.url.empty()) {
      EXPECT_TRUE(calls.empty());
      EXPECT_FALSE(work.Exists("version.ini"));
    } else if (announces) {
      // An announced web address is opened exactly once, with the main window as parent, verb
      // open, empty parameters and directory, and SW_SHOW.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].hwnd, MainWindow());
      EXPECT_EQ(calls[0].verb, "open");
      EXPECT_EQ(calls[0].file, c.url);
      EXPECT_EQ(calls[0].parameters, "");
      EXPECT_EQ(calls[0].directory, "");
      EXPECT_EQ(calls[0].show, SW_SHOW);
      EXPECT_FALSE(work.Exists("version.ini"));
    } else {
      // When the version is current or the check failed, nothing is opened. The copy on disk is
      // the new body, else the earlier copy, else absent, in that order.
      EXPECT_TRUE(calls.empty());
      if (downloads) {
        EXPECT_EQ(work.Read("version.ini"), c.manifest->body);
      } else if (c.earlier != nullptr) {
        EXPECT_EQ(work.Read("version.ini"), c.earlier);
      } else {
        EXPECT_FALSE(work.Exists("version.ini"));
      }
    }
    // No temporary file of the download is left.
    for (const auto& entry : std::filesystem::directory_iterator(work.Path())) {
      // Any name in the workspace folder that contains .part would be a leftover of the download.
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
    // One request when a manifest is served; with no server nothing can be counted.
    EXPECT_EQ(server.Requests("/version.ini"), c.manifest ? 1 : 0);
    EXPECT_EQ(Boxes().size(), 1u);
    // The check changes no job state.
    OnUi([] {
      // After the check, IdleFlag is still 1, TargetChosen 0 and ListingMode 1.
      EXPECT_EQ(IdleFlag.load(), 1);
      EXPECT_EQ(Dlg()->TargetChosen, 0);
      EXPECT_EQ(Dlg()->ListingMode, 1);
    });
  });
}

// A complete 200 response carrying the given text.
HttpResponse Manifest(const std::string& text) { return HttpResponse(200, text); }

// A 200 response with missing set to 64, which makes downloads false and expects kDownloadFailed.
HttpResponse CutShort(const std::string& text) {
  HttpResponse response(200, text);
  response.missing = 64;
  return response;
}

// 35 characters of prefix, 120 letters a and .html make 160 characters; cutting to 99 ends inside
// the run of a.
const std::string kLongUrl = "http://www.tamsel.example/download/" + std::string(120, 'a') + ".html";
// Ver=40 with a stale address, unlike every served body, so an earlier copy that was kept can be
// recognized.
const char kEarlierNew[] = "[Version]\r\nVer=40\r\n[URL]\r\nURL=http://stale.example/\r\n";

INSTANTIATE_TEST_SUITE_P(
    Online, UpdateCheck,
    testing::Values(
        UpdateCase{"Ver33Announces",
                   Manifest("[Version]\r\nVer=33\r\n[URL]\r\nURL=http://www.tamsel.example/download.html\r\n"),
                   nullptr, kNewVersion, "http://www.tamsel.example/download.html"},
        UpdateCase{"Ver33ReplacesAnEarlierCopyThenDeletesIt",
                   Manifest("[Version]\nVer=33\n[URL]\nURL=http://new.example/\n"), "[Version]\nVer=1\n", kNewVersion,
                   "http://new.example/"},
        UpdateCase{"Ver32IsCurrent", Manifest("[Version]\nVer=32\n[URL]\nURL=http://x.example/\n"), nullptr, kCurrent,
                   ""},
        UpdateCase{"Ver31IsCurrent", Manifest("[Version]\nVer=31\n[URL]\nURL=http://x.example/\n"), nullptr, kCurrent,
                   ""},
        UpdateCase{"MissingVerIsCurrent", Manifest("[Version]\n[URL]\nURL=http://x.example/\n"), nullptr, kCurrent, ""},
        UpdateCase{"NegativeVerIsCurrent", Manifest("[Version]\nVer=-1\n[URL]\nURL=http://x.example/\n"), nullptr,
                   kCurrent, ""},
        UpdateCase{"NonNumberVerIsCurrent", Manifest("[Version]\nVer=new\n[URL]\nURL=http://x.example/\n"), nullptr,
                   kCurrent, ""},
        UpdateCase{"CurrentCopyReplacesAnEarlierOne", Manifest("[Version]\nVer=32\n"), kEarlierNew, kCurrent, ""},
        UpdateCase{"NamesInAnyCase", Manifest("[VERSION]\nver = 40\n[url]\nUrl = http://x.example/y \n"), nullptr,
                   kNewVersion, "http://x.example/y"},
        UpdateCase{"LongUrlIsCutTo99", Manifest("[Version]\nVer=33\n[URL]\nURL=" + kLongUrl + "\n"), nullptr,
                   kNewVersion, kLongUrl.substr(0, 99)},
        // Only web addresses are opened.
        UpdateCase{"MissingUrlOpensNothing", Manifest("[Version]\nVer=33\n"), nullptr, kNewVersion, ""},
        UpdateCase{"LocalFileIsNotOpened", Manifest("[Version]\nVer=33\n[URL]\nURL=file:///etc/passwd\n"), nullptr,
                   kNewVersion, ""},
        UpdateCase{"ProgramIsNotOpened", Manifest("[Version]\nVer=33\n[URL]\nURL=/usr/bin/xterm\n"), nullptr,
                   kNewVersion, ""},
        UpdateCase{"SecureAddressInCapitalsIsOpened",
                   Manifest("[Version]\nVer=33\n[URL]\nURL=HTTPS://x.example/new\n"), nullptr, kNewVersion,
                   "HTTPS://x.example/new"},
        // A check that failed says so and why, and keeps an earlier copy.
        UpdateCase{"NotFoundKeepsTheEarlierCopy", HttpResponse(404, "[Version]\nVer=99\n"), kEarlierNew, kNoManifest,
                   ""},
        UpdateCase{"NotFoundWithoutEarlierCopy", HttpResponse(404, "gone"), nullptr, kNoManifest, ""},
        UpdateCase{"ServerErrorIsAFailedDownload", HttpResponse(500, "[Version]\nVer=99\n"), kEarlierNew,
                   kDownloadFailed, ""},
        UpdateCase{"CutDownloadKeepsTheEarlierCopy", CutShort("[Version]\nVer=99\n[URL]\nURL=http://cut/\n"),
                   kEarlierNew, kDownloadFailed, ""},
        UpdateCase{"NoServerKeepsTheEarlierCopy", std::nullopt, kEarlierNew, kNoConnection, ""},
        UpdateCase{"NoServerWithoutEarlierCopy", std::nullopt, nullptr, kNoConnection, ""}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// The copy cannot be saved (a folder has its name): the box says so, and
// the folder stays.
TEST(UpdateCheck, ACopyThatCannotBeSavedIsReported) {
  Workspace work;
  work.WriteDataFile();
  HttpServer server;
  server.Serve("/version.ini", Manifest("[Version]\nVer=40\n[URL]\nURL=http://x.example/\n"));
  work.Site(server.Address());
  // A folder named version.ini makes the save fail; the file written inside lets the test check
  // that the folder was not removed.
  ASSERT_EQ(mkdir(work.File("version.ini").c_str(), 0755), 0);
  work.WriteFile("version.ini/kept", "x");
  ShellRecorder shell;
  RunProgram([&] {
    Click(IDC_UPDATE);
    BoxRecord box;
    ASSERT_TRUE(WaitForBox(box));
    EXPECT_EQ(box.TextUtf8(), kNotSaved);
    EXPECT_EQ(box.type, MB_OK | MB_ICONEXCLAMATION);
    AnswerBox(box, IDOK);
    EXPECT_EQ(work.Read("version.ini/kept"), "x");
    EXPECT_TRUE(shell.Calls().empty());
  });
}

TEST(UpdateCheck, WhileAJobIsPendingOnlyWarns) {
  Workspace work;
  work.WriteDataFile();
  HttpServer server;
  server.Serve("/version.ini", Manifest("[Version]\nVer=40\n[URL]\nURL=http://x.example/\n"));
  work.Site(server.Address());
  work.WriteFile("version.ini", "earlier copy");
  ShellRecorder shell;
  RunProgram([&] {
    // With IdleFlag at 0, the click must only warn.
    OnUi([] { IdleFlag = 0; });
    Click(IDC_UPDATE);
    BoxRecord box;
    ASSERT_TRUE(WaitForBox(box));
    EXPECT_EQ(box.TextUtf8(), kJobPending);
    EXPECT_EQ(box.CaptionUtf8(), kCaption);
    EXPECT_EQ(box.type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_TRUE(IsEnabled(MainWindow()));
    AnswerBox(box, IDOK);
    // No request reached the server, and the earlier copy is unchanged.
    EXPECT_EQ(server.Requests("/version.ini"), 0);
    EXPECT_EQ(work.Read("version.ini"), "earlier copy");
    EXPECT_TRUE(shell.Calls().empty());
    EXPECT_EQ(Boxes().size(), 1u);
    // The warning leaves IdleFlag as the test set it.
    EXPECT_EQ(OnUiValue<int>([] { return IdleFlag.load(); }), 0);

    // Idle again, the same button checks.
    OnUi([] { IdleFlag = 1; });
    Click(IDC_UPDATE);
    ASSERT_TRUE(WaitForBox(box));
    EXPECT_EQ(box.TextUtf8(), kNewVersion);
    AnswerBox(box, IDOK);
    // Ver=40 announces, so the address is handed to the shell once and the copy is deleted.
    EXPECT_EQ(server.Requests("/version.ini"), 1);
    EXPECT_EQ(shell.Calls().size(), 1u);
    EXPECT_FALSE(work.Exists("version.ini"));
  });
}

// ---------------------------------------------------------------------------
// The browser wrapper

TEST(Explorer1, IsMadeByRunTimeClassAndShowsPagesFromAnyThread) {
  Workspace work;
  work.WriteDataFile();
  work.WriteFile("first.html", Page("第一页"));
  work.WriteFile("second.html", Page("Second"));
  RunProgram([&] {
    CExplorer1* explorer = nullptr;
    OnUi([&] {
      // Created through the MFC runtime class, as in dynamic creation; the object starts with no
      // window.
      CObject* object = RUNTIME_CLASS(CExplorer1)->CreateObject();
      explorer = dynamic_cast<CExplorer1*>(object);
      ASSERT_NE(explorer, nullptr);
      EXPECT_STREQ(explorer->GetRuntimeClass()->m_lpszClassName, "CExplorer1");
      EXPECT_TRUE(explorer->GetRuntimeClass()->IsDerivedFrom(RUNTIME_CLASS(CWnd)));
      EXPECT_EQ(explorer->m_hWnd, nullptr);
      RECT rect{20, 30, 220, 130};
      // The class name passed is ignored, and creation succeeds with id 4000 as a child of the
      // dialog.
      EXPECT_TRUE(explorer->Create("ignored", "", WS_CHILD | WS_VISIBLE, rect, Dlg(), 4000, nullptr));
      EXPECT_NE(explorer->m_hWnd, nullptr);
      EXPECT_EQ(::GetDlgItem(Dlg()->m_hWnd, 4000), explorer->m_hWnd);
      // One window per object.
      EXPECT_FALSE(explorer->Create(nullptr, "", WS_CHILD, rect, Dlg(), 4001, nullptr));
      explorer->Navigate(Gbk(work.Path() + "/first.html").c_str(), nullptr, nullptr, nullptr, nullptr);
    });
    ASSERT_NE(explorer, nullptr);
    HWND hwnd = OnUiValue<HWND>([&] { return explorer->m_hWnd; });
    // The control takes the rectangle passed to Create, 20,30 to 220,130.
    ControlState place = State(4000);
    EXPECT_EQ(place.rect.left, 20);
    EXPECT_EQ(place.rect.top, 30);
    EXPECT_EQ(place.rect.right, 220);
    EXPECT_EQ(place.rect.bottom, 130);
    EXPECT_TRUE(WaitFor([&] { return Browser(hwnd).title == "第一页"; }));
    // From the test thread: the call is carried to the UI thread.
    explorer->Navigate(Gbk(work.Path() + "/second.html").c_str(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(WaitFor([&] { return Browser(hwnd).title == "Second"; }));
    // This control has two navigations, while the main browser still has only its start-up one.
    EXPECT_EQ(Browser(hwnd).navigations.size(), 2u);
    // The main window's own browser is untouched.
    EXPECT_EQ(Browser(BrowserControl()).navigations.size(), 1u);
    // Deleted on the UI thread, where it was created.
    OnUi([&] { delete explorer; });
  });
}

// A click with the real pointer (a user's gesture, which pages need to open
// windows) at the given share of the browser's width and height.
void ClickInBrowser(double x, double y) {
  RECT r = OnUiValue<RECT>([] {
    RECT rect{};
    ::GetWindowRect(BrowserControl(), &rect);
    return rect;
  });
  // The share is applied to the screen rectangle; for example, left 100, width 400 and x 0.75 give
  // 100 + 300 = 400.
  int px = r.left + static_cast<int>((r.right - r.left) * x);
  int py = r.top + static_cast<int>((r.bottom - r.top) * y);
  std::string command =
      "xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " sleep 0.05 click 1";
  // xdotool moves the real pointer and clicks button 1; a non-zero exit fails the test and shows
  // the command.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A page's links with a target and its scripts' windows reach the desktop's
// opener only for http and https addresses. Each page holds the address
// tried (left half) and a web address as a marker (right half): once the
// marker has been handed on, the tried one would have been too.
TEST(Explorer1, OnlyWebAddressesLeaveThePageForTheDesktop) {
  // The right-half link's address; when it reaches the recorder, a case's clicks are over.
  const char kMarker[] = "http://marker.example/";
  struct Case {
    const char* name;
    std::string left;  // the element on the left half
    std::string opened;  // what reaches the opener from it; empty: nothing
  };
  // A link with target _blank that fills the left half of the page.
  auto link = [](const std::string& href) {
    return "<a href=\"" + href + "\" target=\"_blank\" style=\"position:fixed;left:0;top:0;width:50%;height:100%\">x</a>";
  };
  // An element that fills the left half and runs window.open with the address when clicked.
  auto script = [](const std::string& address) {
    return "<div onclick=\"window.open('" + address +
           "')\" style=\"position:fixed;left:0;top:0;width:50%;height:100%\">x</div>";
  };
  const Case cases[] = {
      {"web link", link("http://x.example/a"), "http://x.example/a"},
      {"secure link", link("https://x.example/b"), "https://x.example/b"},
      {"script window", script("http://x.example/c"), "http://x.example/c"},
      {"local file link", link("file:///etc/passwd"), ""},
      {"mail link", link("mailto:someone@x.example"), ""},
      {"other scheme link", link("ftp://x.example/file"), ""},
      {"custom handler link", link("tamsel-helper:run"), ""},
      {"script local file", script("file:///etc/passwd"), ""},
      {"script custom handler", script("vscode://file/etc/passwd"), ""},
      {"script relative address", script("page.html"), ""},  // a file: address beside this page
      {"script in a frame",
       "<iframe srcdoc=\"<body style='margin:0'><div onclick=&quot;window.open('http://x.example/f')&quot; "
       "style='width:100%;height:100vh'>f</div></body>\" "
       "style=\"position:fixed;left:0;top:0;width:50%;height:100%;border:0\"></iframe>",
       "http://x.example/f"},
  };
  Workspace work;
  work.WriteDataFile();
  ShellRecorder shell;
  // True once there are more calls than before and the newest one opens the marker.
  auto marked = [&](size_t before) {
    std::vector<ShellCall> calls = shell.Calls();
    return calls.size() > before && calls.back().file == kMarker;
  };
  int page = 0;
  auto show = [&](const std::string& body) {
    // Each page gets a fresh title (page1, page2 and so on), so waiting on the title cannot match
    // an earlier page.
    std::string title = "page" + std::to_string(++page);
    work.WriteFile(title + ".html", "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                                        "</title></head><body style=\"margin:0\">" + body + "</body></html>\n");
    std::string file = Gbk(work.Path() + "/" + title + ".html");
    OnUi([&] { Dlg()->Browser.Navigate(file.c_str(), nullptr, nullptr, nullptr, nullptr); });
    // Navigates on the UI thread, then waits with a bound of 20000 for the new title.
    return WaitFor([&] { return Browser(BrowserControl()).title == title; }, 20000);
  };
  // The marker link filling the right half; it is added after each case's element.
  const std::string marker = "<a href=\"" + std::string(kMarker) +
                             "\" target=\"_blank\" style=\"position:fixed;left:50%;top:0;width:50%;height:100%\">m</a>";
  // The start page, shown before the pages of the test.
  std::filesystem::create_directories(work.File("default"));
  // The local start page, so that start-up shows a known page titled start.
  work.WriteFile("default/2.html", Page("start"));
  RunProgram([&] {
    ASSERT_TRUE(WaitFor([] { return Browser(BrowserControl()).title == "start"; }, 20000));
    // Until the window is in place and the page takes clicks.
    ASSERT_TRUE(show(marker));
    // Clicks the marker again and again, each time waiting up to 300, until one click reaches the
    // recorder and shows that the page takes clicks.
    ASSERT_TRUE(WaitFor(
        [&] {
          ClickInBrowser(0.75, 0.5);
          return WaitFor([&] { return marked(0); }, 300);
        },
        20000));
    // Clicks of the warm-up still on their way arrive first.
    for (size_t seen = 0; seen != shell.Calls().size();) {
      seen = shell.Calls().size();
      usleep(700 * 1000);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(show(c.left + marker));
      // Calls from the left click land between before and the marker call, which marked requires
      // to be last.
      size_t before = shell.Calls().size();
      ClickInBrowser(0.25, 0.5);
      ClickInBrowser(0.75, 0.5);
      ASSERT_TRUE(WaitFor([&] { return marked(before); }));
      std::vector<ShellCall> calls = shell.Calls();
      std::vector<std::string> opened;
      // The final call is the marker, so the condition i + 1 < size leaves it out.
      for (size_t i = before; i + 1 < calls.size(); ++i) opened.push_back(calls[i].file);
      EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
    }
  });
}

TEST(Explorer1, OtherControlClassesAreNotCreated) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    OnUi([] {
      CLSID other = CLSID_WebBrowser;
      // Flipping the lowest bit of Data1 gives a class id that differs from CLSID_WebBrowser.
      other.Data1 ^= 1;
      CWnd control;
      RECT rect{0, 0, 10, 10};
      // Creation fails, leaves no window handle and adds no child with id 4002 to the dialog.
      EXPECT_FALSE(control.CreateControl(other, "", WS_CHILD, rect, Dlg(), 4002));
      EXPECT_EQ(control.m_hWnd, nullptr);
      EXPECT_EQ(::GetDlgItem(Dlg()->m_hWnd, 4002), nullptr);
    });
  });
}

}  // namespace
}  // namespace tamsel::test
