// The vendor site: the start page of the browser control and the update
// check against the site's version manifest.
#include "app/job_state.h"
#include "app/tamselDlg.h"
#include "platform/kernel/environment.h"
#include "platform/kernel/process.h"
#include "platform/kernel/profile.h"
#include "platform/online/internet.h"

// The program's own version in the manifest's terms.
#define CURRENT_VERSION 32

// The vendor site, shared by the start page and the manifest. The
// environment variable TAMSEL_SITE (scheme://host[:port]) replaces it for
// tests.
#define VENDOR_SITE "http://www.tamsel.example"

namespace {

// Only web addresses from the downloaded manifest go to the shell: the
// manifest comes over plain HTTP, and the shell would also open local files
// and programs.
bool IsWebAddress(const char* text) {
  auto starts_with = [text](const char* scheme) {
    for (size_t i = 0; scheme[i] != '\0'; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return starts_with("http://") || starts_with("https://");
}

// Why the manifest could not be downloaded, in one line for the user.
const char* DownloadFailure(HRESULT result) {
  switch (result) {
    case INET_E_CANNOT_CONNECT:
    case INET_E_CONNECTION_TIMEOUT:
    case INET_E_RESOURCE_NOT_FOUND:  // the site's name was not resolved
      return "无法连接升级服务器,请检查网络后重试!";
    case INET_E_OBJECT_NOT_FOUND:
      return "升级服务器上没有版本信息,请稍后重试!";
    case E_ACCESSDENIED:
    case E_FAIL:
    case static_cast<HRESULT>(0x80070003u):  // the folder is gone
    case static_cast<HRESULT>(0x80070070u):  // disk full
      return "无法在程序所在文件夹保存版本信息,请检查该文件夹后重试!";
    default:
      return "下载版本信息失败,请稍后重试!";
  }
}

CString SiteAddress(LPCSTR path) {
  char site[256];
  DWORD length = GetEnvironmentVariableA("TAMSEL_SITE", site, sizeof site);
  CString address = length > 0 && length < sizeof site ? site : VENDOR_SITE;
  while (!address.IsEmpty() && address[address.GetLength() - 1] == '/') address = address.Left(address.GetLength() - 1);
  return address + path;
}

}  // namespace

void CtamselDlg::ShowStartPage() {
  CString start_page = SiteAddress("/software.html");
  if (InternetCheckConnectionA(start_page, FLAG_ICC_FORCE_CONNECTION, 0)) {
    Browser.Navigate(start_page, nullptr, nullptr, nullptr, nullptr);
  } else {
    Browser.Navigate(AppDirectory + "default/2.html", nullptr, nullptr, nullptr, nullptr);
  }
}

void CtamselDlg::OnBnClickedUpdate() {
  if (IdleFlag == 0) {
    ::MessageBoxA(nullptr, "U盘系统正在制作中，请勿升级!", "Tamsel3.1精简版", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  CString manifest = AppDirectory + "version.ini";
  HRESULT downloaded = URLDownloadToFileA(nullptr, SiteAddress("/version.ini"), manifest, 0, nullptr);
  if (downloaded != S_OK) {
    // The check failed: no claim about the version; an earlier copy stays.
    ::MessageBoxA(nullptr, DownloadFailure(downloaded), "Tamsel3.1精简版", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  int version = static_cast<int>(GetPrivateProfileIntA("Version", "Ver", CURRENT_VERSION, manifest));
  if (version > CURRENT_VERSION) {
    char url[100];
    GetPrivateProfileStringA("URL", "URL", nullptr, url, sizeof url, manifest);
    ::MessageBoxA(nullptr, "恭喜你,有新版本了..请点击下载", "Tamsel3.1精简版", MB_OK);
    if (IsWebAddress(url)) ShellExecuteA(m_hWnd, "open", url, nullptr, nullptr, SW_SHOW);
    DeleteFileA(manifest);
    return;
  }
  ::MessageBoxA(nullptr, "恭喜你,当前已经是最新版本！", "Tamsel3.1精简版", MB_OK);
}
