// Make and restore: fill a script template, write it beside the program, run
// it on a runner thread, and lead the user through eject and re-insert.
#include <memory>

#include "app/MyThread.h"
#include "app/job_state.h"
#include "app/tamselDlg.h"
#include "res/resource.h"

namespace {

const char kCaption[] = "Tamsel3.1精简版";
const char kToolCaption[] = "Tamsel制作工具";

}  // namespace

// Registers the window for device-interface notices of the class parsed from the fixed GUID
// string, so WM_DEVICECHANGE reaches OnDeviceChange. It returns FALSE when the string does not
// parse or registration fails.
BOOL CtamselDlg::RegisterDeviceEvents() {
  UUID usb_class;
  if (UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>("36FC9E60-C465-11CF-8056-444553540000")),
                      &usb_class) != RPC_S_OK) {
    return FALSE;
  }
  DEV_BROADCAST_DEVICEINTERFACE filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_reserved = 0;
  filter.dbcc_classguid = usb_class;
  filter.dbcc_name[0] = '\0';
  return RegisterDeviceNotification(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) != nullptr;
}

// Creates or truncates the file and writes the text's bytes as they are. It returns TRUE whenever
// it returns, because a CFile that cannot open or write throws instead of reporting FALSE.
BOOL CtamselDlg::WriteScript(const CString& path, const CString& text) {
  CFile file(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive);
  file.Write(text.GetString(), static_cast<UINT>(text.GetLength()));
  file.Close();
  return TRUE;
}

// Creates the runner and hands it the job. When no thread can be created the
// script is deleted and the user told.
BOOL CtamselDlg::StartRunner(UINT job, const CString& script) {
  CWinThread* runner = AfxBeginThread(RUNTIME_CLASS(CMyThread), 0, 0, 0, nullptr);
  if (runner == nullptr) {
    DeleteFileA(script);
    ::MessageBoxA(nullptr, "无法启动后台任务,请稍后重试!", kCaption, MB_ICONWARNING);
    return FALSE;
  }
  ::PostThreadMessage(runner->m_nThreadID, WM_RUN_SCRIPT, job, 0);
  return TRUE;
}

void CtamselDlg::ShowPicture(UINT id) {
  Animation.LoadFromResource(MAKEINTRESOURCE(id));
  Animation.Play();
}

void CtamselDlg::ShowStatus(const char* text) {
  ClearStatusArea();
  StatusText.SetWindowText(text);
}

// The checks run in order: no job pending, a target chosen, then the user's confirmation. Failing
// any of them leaves all state as it was.
void CtamselDlg::OnBnClickedMake() {
  if (IdleFlag == 0) {
    ::MessageBoxA(nullptr, "U盘系统正在运行中,请勿制作!", kCaption, MB_ICONWARNING);
    return;
  }
  if (TargetChosen != 1) {
    ::MessageBoxA(m_hWnd, "请选择USB可移动磁盘!", kToolCaption, MB_OK);
    return;
  }
  if (::MessageBoxA(nullptr, "本操作将会破坏U盘或者移动硬盘原有数据,且不可恢复,还要继续本操作吗？", kCaption,
                    MB_ICONWARNING | MB_OKCANCEL) == IDCANCEL) {
    return;
  }
  // Another job may have started while the box was open.
  if (IdleFlag == 0) {
    ::MessageBoxA(nullptr, "U盘系统正在运行中,请勿制作!", kCaption, MB_ICONWARNING);
    return;
  }

  CString script = AppDirectory + "command.bat";
  CString text = MakeTemplate;
  // Any nonzero ListingMode fills in DriveTarget; 0 fills in ToolTarget.
  CString target = ListingMode != 0 ? DriveTarget : ToolTarget;
  CString size;
  // ExtendedSizeMb is cut to 32 bits and written in decimal, so 27 becomes "27".
  size.Format("%d", static_cast<int>(static_cast<std::int32_t>(ExtendedSizeMb)));
  text.Replace("(hdx)", target);
  text.Replace("pathload", AppDirectory);
  text.Replace("datafile", DataFilePath);
  text.Replace("fbasize", size);
  WriteScript(script, text);
  if (!StartRunner(JOB_MAKE, script)) return;
  // From here until WM_SCRIPT_DONE, OnDeviceChange ignores every device event.
  ScriptRunning = TRUE;

  ShowPicture(IDR_GIF_WORKING);
  StatusText.ShowWindow(SW_SHOW);
  ShowStatus("正在制作中...");
  // The runner also clears IdleFlag when it starts. Clearing it here too makes a second click fail
  // the first check even before the runner gets that far.
  IdleFlag = 0;
  TargetChosen = 0;
}

void CtamselDlg::OnBnClickedRestore() {
  if (IdleFlag == 0) {
    ::MessageBoxA(nullptr, "U盘系统正在运行中,请勿点击还原!", kCaption, MB_ICONWARNING);
    return;
  }
  if (TargetChosen != 1) {
    ::MessageBoxA(m_hWnd, "请选择USB可移动磁盘!", kToolCaption, MB_OK);
    return;
  }
  if (::MessageBoxA(nullptr, "本操作将会破坏U盘或者移动硬盘原有数据,还要继续本操作吗？", kCaption,
                    MB_ICONWARNING | MB_OKCANCEL) == IDCANCEL) {
    return;
  }
  if (IdleFlag == 0) {
    ::MessageBoxA(nullptr, "U盘系统正在运行中,请勿点击还原!", kCaption, MB_ICONWARNING);
    return;
  }

  CString script = AppDirectory + "destro.bat";
  CString text;
  text.LoadString(IDS_SCRIPT_RESTORE);
  // Unlike make, only ListingMode 1 selects DriveTarget here; every other value selects
  // ToolTarget.
  CString target = ListingMode == 1 ? DriveTarget : ToolTarget;
  text.Replace("(hdx)", target);
  text.Replace("pathload", AppDirectory);
  WriteScript(script, text);
  if (!StartRunner(JOB_RESTORE, script)) return;
  ScriptRunning = TRUE;
  IdleFlag = 0;

  ShowPicture(IDR_GIF_WORKING);
  StatusText.ShowWindow(SW_SHOW);
  ShowStatus("正在还原中...");
}

void CtamselDlg::OnBnClickedModeHdd() {
  CButton* zip = static_cast<CButton*>(GetDlgItem(IDC_MODE_ZIP));
  // The two mode buttons are kept exclusive by hand: checking one clears the other. The template
  // it loads is what the next make fills in.
  if (zip->SendMessage(BM_GETCHECK) != 0) zip->SendMessage(BM_SETCHECK, 0);
  MakeTemplate.LoadString(IDS_SCRIPT_HDD);
}

void CtamselDlg::OnBnClickedModeZip() {
  CButton* hdd = static_cast<CButton*>(GetDlgItem(IDC_MODE_HDD));
  if (hdd->SendMessage(BM_GETCHECK) != 0) hdd->SendMessage(BM_SETCHECK, 0);
  MakeTemplate.LoadString(IDS_SCRIPT_ZIP);
}

// lParam is the script's ScriptOutcome: a script that succeeded leads on to
// eject and re-insert; one that failed ends the job with the failure box and
// the script's first error line, the tool's reason.
LRESULT CtamselDlg::OnScriptDone(WPARAM wParam, LPARAM lParam) {
  // Owning the outcome here deletes it on every return path. A null lParam counts as a failed
  // script.
  std::unique_ptr<ScriptOutcome> outcome(reinterpret_cast<ScriptOutcome*>(lParam));
  ScriptRunning = FALSE;
  CString script;
  // Any other wParam leaves script empty, which skips the failure branch and the deletion below.
  if (wParam == JOB_MAKE) script = AppDirectory + "command.bat";
  else if (wParam == JOB_RESTORE) script = AppDirectory + "destro.bat";

  // A failure ends the job at once: the script is removed, the idle picture returns and IdleFlag
  // goes back to 1, so new jobs are allowed again.
  if ((outcome == nullptr || outcome->ExitCode != 0) && !script.IsEmpty()) {
    DeleteFileA(script);
    ShowPicture(IDR_GIF_IDLE);
    StatusText.ShowWindow(SW_HIDE);
    IdleFlag = 1;
    CString text = wParam == JOB_MAKE ? "U盘系统制作失败,请检查U盘后重试!" : "U盘还原失败,请检查U盘后重试!";
    if (outcome != nullptr && !outcome->Reason.IsEmpty()) text += "\n" + outcome->Reason;
    ::MessageBoxA(nullptr, text, kCaption, MB_ICONWARNING);
    return 0;
  }

  // Success leaves IdleFlag at 0. The job now waits for the disk to be removed and inserted again,
  // which OnDeviceChange completes.
  ShowPicture(IDR_GIF_EJECT);
  ShowStatus("请弹出U盘...");
  if (!script.IsEmpty()) DeleteFileA(script);
  return 0;
}

BOOL CtamselDlg::OnDeviceChange(UINT nEventType, UINT_PTR) {
  // Nothing counts while the script still writes the disk.
  if (ScriptRunning) return TRUE;
  // While a job is pending, any device arrival finishes it as a success, whether or not a removal
  // came first. With no job pending, arrivals are ignored.
  if (nEventType == DBT_DEVICEARRIVAL) {
    if (IdleFlag != 0) return TRUE;
    Animation.StopPlayback();
    ShowPicture(IDR_GIF_SUCCESS);
    StatusText.ShowWindow(SW_HIDE);
    IdleFlag = 1;
    ::MessageBoxA(nullptr, "恭喜您,U盘系统制作/还原成功!", kToolCaption, MB_ICONINFORMATION);
  } else if (nEventType == DBT_DEVICEREMOVECOMPLETE) {
    if (IdleFlag == 0) ShowStatus("请再次插入U盘");
  }
  return TRUE;
}
