// The removable-drive listing with capacity labels, and the choice of a
// list entry as the target of the scripts.
#include <cstring>
#include <vector>

#include "app/tamselDlg.h"

void CtamselDlg::ListRemovableDrives() {
  ListingMode = 1;
  TargetList.SendMessage(CB_RESETCONTENT, 0, 0);

  // Ask again with the larger size when a drive appeared between the calls;
  // the walk never reads past what was filled in.
  std::vector<char> buffer;
  DWORD filled = 0;
  // Size 0 returns the length needed, terminating null included; a result below the buffer size
  // means the strings were filled, otherwise it is the new size to try, for at most four attempts.
  DWORD needed = GetLogicalDriveStringsA(0, nullptr);
  for (int attempt = 0; attempt < 4 && needed > 0; ++attempt) {
    buffer.assign(needed, '\0');
    filled = GetLogicalDriveStringsA(needed, buffer.data());
    if (filled < needed) break;
    needed = filled;
    filled = 0;
  }
  // When every attempt came back too small, nothing is walked.
  if (filled >= buffer.size()) filled = 0;

  const char* end = buffer.data() + filled;
  for (const char* root = buffer.data(); root < end && *root != '\0'; root += std::strlen(root) + 1) {
    // Each root ends in a backslash, as in E:\, which is dropped to give E:.
    CString drive(root, static_cast<int>(std::strlen(root)) - 1);
    if (GetDriveTypeA(root) != DRIVE_REMOVABLE) continue;
    if (drive == "A:") continue;
    CString entry = drive + "(USB可移动磁盘_总容量:" + GetCapacityLabel(drive);
    TargetList.SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.GetString()));
  }
  TargetList.SetWindowText("请选择USB可移动磁盘");
}

CString CtamselDlg::GetCapacityLabel(CString drive) {
  CString path = CString("\\\\?\\") + drive;
  HANDLE volume = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return "0MB)";

  LONGLONG sectors = 0;
  bool known = false;
  DWORD returned = 0;
  DISK_GEOMETRY_EX geometry_ex{};
  DISK_GEOMETRY geometry{};
  if (DeviceIoControl(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry_ex, sizeof(geometry_ex),
                      &returned, nullptr)) {
    // Disk size in bytes shifted right by 9 gives the count of 512-byte sectors that the labels
    // below are computed from.
    sectors = geometry_ex.DiskSize.QuadPart >> 9;
    known = true;
  } else if (DeviceIoControl(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry),
                             &returned, nullptr)) {
    // The older query's product of sectors per track, tracks per cylinder and cylinders is taken
    // as that sector count.
    ULONGLONG per_cylinder = static_cast<ULONGLONG>(geometry.SectorsPerTrack) * geometry.TracksPerCylinder;
    sectors = static_cast<LONGLONG>(per_cylinder * static_cast<ULONGLONG>(geometry.Cylinders.QuadPart));
    known = true;
  }
  CloseHandle(volume);
  if (!known) return "0MB)";

  CString label;
  // Below 0x300000 sectors the label is in MB, 2048 sectors each, with 1024 added to round to
  // nearest; 0x2FFFFF sectors gives 3146751 >> 11 = 1536MB.
  if (sectors < 0x300000) {
    label.Format("%dMB)", static_cast<int>((sectors + 1024) >> 11));
  } else {
    // 2^21 sectors per GB with half of that added to round; exactly 0x300000 sectors gives
    // (0x300000 + 0x100000) >> 21 = 2, so 2GB.
    label.Format("%dGB)", static_cast<int>((sectors + 0x100000) >> 21));
  }
  return label;
}

void CtamselDlg::OnCbnSelchangeDiskList() {
  int index = TargetList.GetCurSel();
  if (index < 0) return;
  CString entry;
  TargetList.GetLBText(index, entry);
  // Drive entries begin with the two-character drive such as E:; tool-listing entries are cut to
  // their first five characters.
  if (ListingMode != 0) DriveTarget = entry.Left(2);
  else ToolTarget = entry.Left(5);
  // Stays 1 until OnBnClickedRefresh sets it back to 0.
  TargetChosen = 1;
}
