/*
 * Runs modal dialogs on the internal Window layer. DoModal builds the dialog widget from a
 * resource template, attaches this object, disables the owner and calls OnInitDialog. It then
 * spins a nested event loop until EndDialog sets end_requested, restores the owner and destroys
 * the window. Data moves through UpdateData and DoDataExchange, where DDX_Control binds member
 * controls to child windows.
 */
#include "platform/ui/dialog.h"

#include <wx/dialog.h>

#include "platform/resources/resources.h"
#include "platform/ui/app.h"
#include "platform/ui/gtk_direct.h"
#include "platform/ui/test_events.h"
#include "platform/ui/widgets.h"
#include "platform/ui/window_impl.h"

using tamsel::ui::Window;

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // A control that is already bound keeps its window, so repeated UpdateData calls do not bind it
  // again.
  if (control.m_hWnd != nullptr) return;
  HWND child = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (child != nullptr) control.SubclassWindow(child);
}

CDialog::CDialog(UINT template_id, CWnd* parent) : m_nIDHelp(template_id), m_pParentWnd(parent) {}

CDialog::~CDialog() {
  if (m_hWnd != nullptr) DestroyWindow();
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // UpdateData returns TRUE on every path here, so OnOK ends the dialog with IDOK.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Only records the result; the window closes when the loop in DoModal next checks end_requested.
void CDialog::EndDialog(int result) {
  Window* window = tamsel::ui::FromHandle(m_hWnd);
  if (window == nullptr) return;
  window->dialog_result = result;
  window->end_requested = true;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) { return CWnd::DefWindowProc(message, wparam, lparam); }

INT_PTR CDialog::DoModal() {
  tamsel::res::DialogTemplate tmpl;
  if (!tamsel::res::LoadDialogTemplate(static_cast<WORD>(m_nIDHelp), tmpl)) return -1;

  // The owner: the given parent, else the application's main window.
  CWnd* owner_wnd = m_pParentWnd;
  // Keeps the main window from becoming its own owner.
  if (owner_wnd == nullptr && AfxGetApp() != nullptr && AfxGetApp()->m_pMainWnd != this) {
    owner_wnd = AfxGetApp()->m_pMainWnd;
  }
  Window* owner = owner_wnd ? tamsel::ui::FromHandle(owner_wnd->m_hWnd) : nullptr;

  auto* window = new Window(tamsel::ui::WindowKind::Dialog, owner);
  tamsel::ui::CreateDialogWidget(window, owner, tmpl);
  Attach(window->handle());

  bool owner_was_enabled = owner != nullptr && owner->enabled;
  Window* owner_focus = owner != nullptr ? tamsel::ui::FocusedControl(owner) : nullptr;
  if (owner_was_enabled) {
    owner->enabled = false;
    if (owner->wx) owner->wx->Enable(false);
  }

  OnInitDialog();
  // If OnInitDialog already called EndDialog, the dialog is never shown.
  if (!window->end_requested) {
    tamsel::ui::ShowDialogWidget(window);
    tamsel::test::NotifyWindowShown(window->handle());
    tamsel::ui::RunLoopUntil([window] { return window->end_requested; });
  }
  int result = window->dialog_result;

  // The owner is re-enabled only if its handle still maps to the same record, because it may have
  // been destroyed while the dialog ran.
  if (owner_was_enabled && tamsel::ui::FromHandle(owner->handle()) == owner) {
    owner->enabled = true;
    if (owner->wx) {
      owner->wx->Enable(true);
      // Activate the owner once the dialog is off the screen, so keys reach it again.
      if (window->wx) window->wx->Hide();
      tamsel::ui::ActivateTopLevel(owner->wx);
      if (owner_focus != nullptr && tamsel::ui::FromHandle(owner_focus->handle()) == owner_focus) {
        tamsel::ui::FocusControl(owner_focus);
      }
    }
  }
  DestroyWindow();
  return result;
}
