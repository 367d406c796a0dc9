// Modal dialogs built from dialog templates, and data exchange.
#pragma once
#include "platform/ui/wnd.h"

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
  CWnd* m_pDlgWnd;
  // OnInitDialog passes FALSE through UpdateData and OnOK passes TRUE.
  BOOL m_bSaveAndValidate;
};

// Binds the control with this identifier to the member object.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// Destroying the object also destroys a still-attached window; DoModal loads its template from the
// id given to the constructor.
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT template_id, CWnd* parent = nullptr);
  ~CDialog() override;

  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  void EndDialog(int result);
  BOOL UpdateData(BOOL save = TRUE);

 protected:
  // Overrides bind controls here with DDX_Control; the base version does nothing.
  virtual void DoDataExchange(CDataExchange* dx);
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  DECLARE_MESSAGE_MAP()

  UINT m_nIDHelp;
  // May be null, in which case DoModal uses the application's main window as owner.
  CWnd* m_pParentWnd;
};

class CDialogEx : public CDialog {
 public:
  explicit CDialogEx(UINT template_id, CWnd* parent = nullptr) : CDialog(template_id, parent) {}

 protected:
  DECLARE_MESSAGE_MAP()
};
