// The main window: its controls, the job state and the message handlers.
#pragma once
#include <cstdint>

#include "online/Explorer1.h"
#include "picture/PictureEx.h"
#include "platform/ui/afx.h"

class CtamselDlg : public CDialogEx {
 public:
  explicit CtamselDlg(CWnd* parent = nullptr);
  ~CtamselDlg() override;

  // Controls, in declaration order.
  HICON AppIcon;
  CExplorer1 Browser;
  CComboBox TargetList;
  CButton HddSupportSwitch;
  CPictureEx Animation;
  CBitmapButton UpdateButton;
  CBitmapButton MakeButton;
  CBitmapButton RestoreButton;
  CBitmapButton ExitButton;
  CBitmapButton RefreshButton;
  // Job state.
  CString MakeTemplate;
  CString DriveTarget;
  CString ToolTarget;
  std::int32_t TargetChosen = 0;
  std::int32_t ListingMode = 1;
  std::int64_t ExtendedSizeMb = 0;
  CString DataFilePath;
  CStatic StatusText;
  HDC DialogDc = nullptr;
  // TRUE from the start of a job's script until its WM_SCRIPT_DONE.
  BOOL ScriptRunning = FALSE;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

  // Start-up and the ways the program ends.
  BOOL CheckDataFile();
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnClose();

  // Boot-disk commands.
  BOOL RegisterDeviceEvents();
  void OnBnClickedMake();
  void OnBnClickedRestore();
  void OnBnClickedModeHdd();
  void OnBnClickedModeZip();
  LRESULT OnScriptDone(WPARAM wParam, LPARAM lParam);
  BOOL OnDeviceChange(UINT nEventType, UINT_PTR dwData);
  BOOL WriteScript(const CString& path, const CString& text);
  BOOL StartRunner(UINT job, const CString& script);
  void ShowStatus(const char* text);
  void ShowPicture(UINT id);

  // Skinned drawing.
  BOOL OnEraseBkgnd(CDC* pDC);
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void LoadButtonSkins();
  void ClearStatusArea();

  // Target listings and selection.
  void ListRemovableDrives();
  CString GetCapacityLabel(CString drive);
  void OnCbnSelchangeDiskList();
  void ListToolDisks();
  void OnBnClickedHddSupport();
  void OnBnClickedRefresh();

  // Vendor site: start page and update check.
  void ShowStartPage();
  void OnBnClickedUpdate();

  DECLARE_MESSAGE_MAP()
};
