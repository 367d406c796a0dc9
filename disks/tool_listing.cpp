// The disk tool's listing, the switch between the two listing modes, and
// refresh.
#include "app/job_state.h"
#include "app/tamselDlg.h"
#include "platform/kernel/process.h"

void CtamselDlg::ListToolDisks() {
  ListingMode = 0;
  TargetList.SendMessage(CB_RESETCONTENT, 0, 0);
  // The tool's listing goes through config.ini, read back from AppDirectory; each line becomes one
  // entry.
  tamsel::RunCommandLine("fbinst -l>config.ini");

  CString listing = AppDirectory + "config.ini";
  CStdioFile file;
  if (file.Open(listing, CFile::modeRead | CFile::typeText)) {
    CString line;
    while (file.ReadString(line)) {
      TargetList.SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.GetString()));
    }
    file.Close();
  }
  TargetList.SetWindowText("请选择USB可移动磁盘");
  // The file is deleted whether or not it could be read.
  DeleteFileA(listing);
}

void CtamselDlg::OnBnClickedHddSupport() {
  if (HddSupportSwitch.SendMessage(BM_GETCHECK) == BST_CHECKED) {
    ListToolDisks();
  } else {
    ListRemovableDrives();
  }
}

void CtamselDlg::OnBnClickedRefresh() {
  if (ListingMode == 1) {
    ListRemovableDrives();
  } else {
    ListToolDisks();
  }
  TargetList.SetWindowText("请选择可移动磁盘");
  // A choice made before the refresh no longer counts until a new entry is selected.
  TargetChosen = 0;
}
