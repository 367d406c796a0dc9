// The main window's look: background picture, bitmap buttons, transparent
// labels, the green status text over a cleared status area, and the icon.
#include "app/tamselDlg.h"
#include "res/resource.h"

namespace {

const COLORREF kStatusColor = RGB(31, 123, 19);

}  // namespace

BOOL CtamselDlg::OnEraseBkgnd(CDC* pDC) {
  HDC dc = pDC->GetSafeHdc();
  HBITMAP background = LoadBitmap(AfxGetResourceHandle(), MAKEINTRESOURCE(IDB_BACKGROUND));
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, background);
  RECT client;
  GetClientRect(&client);
  int width = client.right - client.left, height = client.bottom - client.top;
  BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  // Dialog units round the client area to a pixel more than the picture in
  // one direction: there the picture's last column or row goes on.
  BITMAP picture{};
  if (background != nullptr && GetObject(background, sizeof picture, &picture) != 0) {
    for (int x = picture.bmWidth; x < width; ++x) {
      BitBlt(dc, x, 0, 1, height < picture.bmHeight ? height : picture.bmHeight, memory, picture.bmWidth - 1, 0,
             SRCCOPY);
    }
    for (int y = picture.bmHeight; y < height; ++y) BitBlt(dc, 0, y, width, 1, dc, 0, picture.bmHeight - 1, SRCCOPY);
  }
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(background);
  return TRUE;
}

HBRUSH CtamselDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH brush = CDialogEx::OnCtlColor(pDC, pWnd, nCtlColor);
  switch (pWnd->GetDlgCtrlID()) {
    case IDC_MODE_HDD:
    case IDC_MODE_ZIP:
    case IDC_HDD_SUPPORT:
      pDC->SetBkMode(TRANSPARENT);
      return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case IDC_STATUS:
      pDC->SetBkMode(TRANSPARENT);
      pDC->SetTextColor(kStatusColor);
      return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    default:
      return brush;
  }
}

void CtamselDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    int icon_width = GetSystemMetrics(SM_CXICON);
    int icon_height = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(&client);
    int x = (client.right - client.left - icon_width + 1) / 2;
    int y = (client.bottom - client.top - icon_height + 1) / 2;
    DrawIcon(dc.GetSafeHdc(), x, y, AppIcon);
  } else {
    CDialogEx::OnPaint();
  }
}

HCURSOR CtamselDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(AppIcon); }

void CtamselDlg::LoadButtonSkins() {
  UpdateButton.LoadBitmaps(IDB_UPDATE, IDB_UPDATE_PRESSED);
  MakeButton.LoadBitmaps(IDB_MAKE, IDB_MAKE_PRESSED);
  RefreshButton.LoadBitmaps(IDB_REFRESH, IDB_REFRESH_PRESSED);
  RestoreButton.LoadBitmaps(IDB_RESTORE, IDB_RESTORE_PRESSED);
  ExitButton.LoadBitmaps(IDB_EXIT, IDB_EXIT_PRESSED);
}

// Covers the status area with the strip of the window 24 pixels above it, so
// the next text does not stand on the old one.
void CtamselDlg::ClearStatusArea() {
  if (DialogDc == nullptr) return;
  RECT area;
  StatusText.GetWindowRect(&area);
  ScreenToClient(&area);
  CDC* status = StatusText.GetDC();
  if (status == nullptr) return;
  BitBlt(status->GetSafeHdc(), 0, 0, area.right - area.left, area.bottom - area.top, DialogDc, area.left,
         area.top - 24, SRCCOPY);
  StatusText.ReleaseDC(status);
}
