/*
 * Sets up the main window: controls are bound to their dialog items, the system menu gains an
 * About entry and device notices are registered. The start-up directory, the data file's size and
 * the default mode are then recorded before the start page is shown. IdleFlag becomes 1 here,
 * which first allows jobs. Closing is refused while a job is pending.
 */
#include "app/tamselDlg.h"

#include <cstdlib>

#include "app/AboutDlg.h"
#include "app/MyThread.h"
#include "app/job_state.h"
#include "res/resource.h"

CtamselDlg::CtamselDlg(CWnd* parent) : CDialogEx(IDD_MAIN, parent) {
  AppIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME));
}

CtamselDlg::~CtamselDlg() = default;

void CtamselDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, IDC_EXPLORER1, Browser);
  DDX_Control(dx, IDC_DISK_LIST, TargetList);
  DDX_Control(dx, IDC_HDD_SUPPORT, HddSupportSwitch);
  DDX_Control(dx, IDC_ANIMATION, Animation);
  DDX_Control(dx, IDC_STATUS, StatusText);
  DDX_Control(dx, IDC_UPDATE, UpdateButton);
  DDX_Control(dx, IDC_MAKE, MakeButton);
  DDX_Control(dx, IDC_RESTORE, RestoreButton);
  DDX_Control(dx, IDC_EXIT, ExitButton);
  DDX_Control(dx, IDC_REFRESH, RefreshButton);
}

// IDC_EXIT is mapped to OnClose, so the exit button passes the same idle check as closing the
// window.
BEGIN_MESSAGE_MAP(CtamselDlg, CDialogEx)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_MESSAGE(WM_SCRIPT_DONE, OnScriptDone)
  ON_BN_CLICKED(IDC_REFRESH, OnBnClickedRefresh)
  ON_BN_CLICKED(IDC_MAKE, OnBnClickedMake)
  ON_BN_CLICKED(IDC_MODE_HDD, OnBnClickedModeHdd)
  ON_BN_CLICKED(IDC_MODE_ZIP, OnBnClickedModeZip)
  ON_BN_CLICKED(IDC_RESTORE, OnBnClickedRestore)
  ON_CBN_SELCHANGE(IDC_DISK_LIST, OnCbnSelchangeDiskList)
  ON_BN_CLICKED(IDC_HDD_SUPPORT, OnBnClickedHddSupport)
  ON_BN_CLICKED(IDC_EXIT, OnClose)
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(IDC_UPDATE, OnBnClickedUpdate)
  ON_WM_CLOSE()
  ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

BOOL CtamselDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();

  CMenu* system_menu = GetSystemMenu(FALSE);
  if (system_menu != nullptr) {
    CString about;
    about.LoadString(IDS_ABOUTBOX);
    if (!about.IsEmpty()) {
      system_menu->AppendMenu(MF_SEPARATOR);
      system_menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(AppIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(AppIcon));

  // Job completion depends on device arrival notices, so start-up stops here when they cannot be
  // registered.
  if (!RegisterDeviceEvents()) return FALSE;

  LoadButtonSkins();
  Animation.LoadFromResource(MAKEINTRESOURCE(IDR_GIF_IDLE));
  Animation.Play();

  IdleFlag = 1;

  char directory[MAX_PATH] = "";
  DWORD length = GetCurrentDirectoryA(MAX_PATH, directory);
  // If the call fails or the path does not fit the buffer, the directory is left empty and
  // AppDirectory becomes just "/".
  if (length == 0 || length >= MAX_PATH) directory[0] = '\0';
  AppDirectory = directory;
  if (AppDirectory.IsEmpty() || AppDirectory[AppDirectory.GetLength() - 1] != '/') AppDirectory += "/";

  DataFilePath = AppDirectory + "data.fba";
  if (!CheckDataFile()) OnCancel();

  HddSupportSwitch.SendMessage(BM_SETCHECK, 0);
  ListRemovableDrives();
  MakeTemplate.LoadString(IDS_SCRIPT_HDD);
  SendDlgItemMessage(IDC_MODE_HDD, BM_SETCHECK, 1);
  SendDlgItemMessage(IDC_MODE_ZIP, BM_SETCHECK, 0);

  ShowStartPage();

  DialogDc = ::GetDC(m_hWnd);

  return TRUE;
}

// The made disk's reserved area is the make scripts' 14 MiB primary area
// plus the extended area; it holds the archive and, behind it, the boot
// loader (well under 1 MiB). 27 MiB of extended area unless the archive
// needs more.
static std::int64_t ExtendedSizeFor(ULONGLONG archive_bytes) {
  // Example: an archive one byte over 50 MiB rounds up to 51, plus 1 for the loader is 52, less 14
  // gives 38, which beats the default. A 30 MiB archive gives 17, so 27 is used.
  const ULONGLONG mib = 1024 * 1024, primary_mb = 14, loader_mb = 1;
  const std::int64_t default_mb = 27;
  ULONGLONG need_mb = (archive_bytes + mib - 1) / mib + loader_mb;
  std::int64_t extended_mb = need_mb > primary_mb ? static_cast<std::int64_t>(need_mb - primary_mb) : 0;
  return extended_mb > default_mb ? extended_mb : default_mb;
}

BOOL CtamselDlg::CheckDataFile() {
  CFile file;
  // The file is opened only to read its length, which sizes the extended area for every later
  // make.
  if (file.Open(DataFilePath, CFile::modeRead | CFile::shareExclusive)) {
    ExtendedSizeMb = ExtendedSizeFor(file.GetLength());
    file.Close();
    return TRUE;
  }
  ::MessageBoxA(m_hWnd, "系统数据文件丢失,请重新下载", AfxGetApp()->m_pszAppName, MB_OK);
  return FALSE;
}

void CtamselDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  // The system uses the low four bits of a system command, so they are masked off before
  // comparing.
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialogEx::OnSysCommand(nID, lParam);
  }
}

void CtamselDlg::OnClose() {
  // With no job pending, exit(0) ends the process directly; otherwise the warning box shows and
  // the window stays open.
  if (IdleFlag != 0) {
    exit(0);
  }
  ::MessageBoxA(nullptr, "U盘系统正在制作中，请勿退出!", "Tamsel3.1精简版", MB_ICONWARNING);
}
