#include "platform/ui/msgbox.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <vector>

#include "platform/kernel/files.h"
#include "platform/ui/app.h"
#include "platform/ui/gtk_direct.h"
#include "platform/ui/testhook.h"
#include "platform/ui/window_impl.h"
#include "platform/ui/wx_text.h"

namespace tamsel::ui {
namespace {

struct ButtonDef {
  int result;
  const char* label;
};

std::vector<ButtonDef> ButtonsFor(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, "确定"}, {IDCANCEL, "取消"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, "中止(&A)"}, {IDRETRY, "重试(&R)"}, {IDIGNORE, "忽略(&I)"}};
    case MB_YESNOCANCEL:
      return {{IDYES, "是(&Y)"}, {IDNO, "否(&N)"}, {IDCANCEL, "取消"}};
    case MB_YESNO:
      return {{IDYES, "是(&Y)"}, {IDNO, "否(&N)"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, "重试(&R)"}, {IDCANCEL, "取消"}};
    default:
      return {{IDOK, "确定"}};
  }
}

// The answer when the box is closed without a choice; 0 when it cannot be.
int CloseResult(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return IDOK;
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
      return IDCANCEL;
    default:
      return 0;
  }
}

wxArtID ArtFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return wxART_ERROR;
    case MB_ICONQUESTION:
      return wxART_QUESTION;
    case MB_ICONEXCLAMATION:
      return wxART_WARNING;
    case MB_ICONASTERISK:
      return wxART_INFORMATION;
    default:
      return wxArtID();
  }
}

// Width of the text column in pixels.
constexpr int kTextWidth = 420;

// Breaks the text into lines no wider than width pixels in the window's font:
// after the last blank or path separator that fits, else after the last
// character that fits (Chinese text and long paths have no blanks).
wxString WrapToWidth(const wxWindow* window, const wxString& text, int width) {
  wxString out;
  wxString line;
  size_t break_after = 0;  // characters of line up to its last break opportunity
  for (wxUniChar c : text) {
    if (c == '\n') {
      out += line + "\n";
      line.clear();
      break_after = 0;
      continue;
    }
    line += c;
    if (window->GetTextExtent(line).GetWidth() > width && line.length() > 1) {
      size_t keep = break_after > 0 ? break_after : line.length() - 1;
      wxString rest = line.Mid(keep);
      line.Truncate(keep);
      line.Trim();
      out += line + "\n";
      line = rest;
      break_after = 0;
    }
    if (c == ' ' || c == '/' || c == '\\') break_after = line.length();
  }
  return out + line;
}

// Width that shows the caption whole in the window manager's title bar: the
// text in a bold face of the desktop's font, beside the title bar's icon and
// up to three buttons.
int CaptionWidth(const wxWindow* window, const wxString& caption) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold();
  int width = 0, height = 0;
  window->GetTextExtent(caption, &width, &height, nullptr, nullptr, &font);
  return width + 4 * (height + 8) + 16;
}

class BoxWidget : public wxDialog {
 public:
  BoxWidget(Window* box, Window* owner, const wxString& text, const wxString& caption, UINT type)
      : wxDialog(owner ? owner->wx : nullptr, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | (owner ? 0 : wxDIALOG_NO_PARENT)),
        box_(box),
        owner_(owner),
        type_(type) {
    // Where the keyboard was: it goes back there when the box is answered.
    previous_focus_ = wxWindow::FindFocus();
    if (owner_ != nullptr && owner_->enabled) {
      owner_disabled_ = true;
      owner_->enabled = false;
      if (owner_->wx) owner_->wx->Enable(false);
    }
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxArtID art = ArtFor(type);
    if (!art.empty()) {
      row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX)), 0,
               wxALL | wxALIGN_TOP, 12);
    }
    auto* label = new wxStaticText(this, wxID_ANY, wxString());
    label->SetLabelText(WrapToWidth(label, text, kTextWidth));
    row->Add(label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 12);
    top->Add(row, 1, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    bool first = true;
    for (const ButtonDef& def : ButtonsFor(type)) {
      auto* button = new wxButton(this, wxID_ANY, ToWx(Utf8ToCp936Lossy(def.label)));
      int result = def.result;
      button->Bind(wxEVT_BUTTON, [this, result](wxCommandEvent&) { Answer(result); });
      buttons->Add(button, 0, wxALL, 6);
      if (first) {
        button->SetDefault();
        button->SetFocus();
        first = false;
      }
    }
    top->Add(buttons, 0, wxEXPAND | wxALL, 6);
    top->SetMinSize(wxSize(CaptionWidth(this, caption), -1));
    SetSizerAndFit(top);
    CentreOnScreen();
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
      if (e.CanVeto()) e.Veto();
      int result = CloseResult(type_);
      if (result != 0) Answer(result);
    });
    // An answer given while a later box runs its own loop takes effect at once.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
      if (box_->end_requested) Finish();
      e.Skip();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
      if (e.GetKeyCode() == WXK_ESCAPE) {
        int result = CloseResult(type_);
        if (result != 0) Answer(result);
        return;
      }
      e.Skip();
    });
  }

  // Takes the answered box off the screen, gives its owner back its input
  // and the keyboard back to where it was before the box.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    Hide();
    if (owner_disabled_ && FromHandle(owner_->handle()) == owner_) {
      owner_->enabled = true;
      if (owner_->wx) owner_->wx->Enable(true);
    }
    wxWindow* focus = previous_focus_.get();
    wxWindow* top = focus != nullptr ? wxGetTopLevelParent(focus) : nullptr;
    if (top == nullptr || !top->IsShown() || !top->IsEnabled()) return;
    ActivateTopLevel(top);
    focus->SetFocus();
  }

 private:
  void Answer(int result) {
    if (box_->end_requested) return;
    box_->dialog_result = result;
    box_->end_requested = true;
    Finish();
  }
  Window* box_;
  Window* owner_;
  wxWeakRef<wxWindow> previous_focus_;
  UINT type_;
  bool owner_disabled_ = false;
  bool finished_ = false;
};

}  // namespace
}  // namespace tamsel::ui

int MessageBoxA(HWND owner_hwnd, LPCSTR text, LPCSTR caption, UINT type) {
  using namespace tamsel::ui;
  int result = 0;
  RunOnUiThread([&] {
    Window* owner = FromHandle(owner_hwnd);
    tamsel::test::BoxRecord record;
    record.text = text ? text : "";
    record.caption = caption ? caption : tamsel::Utf8ToCp936Lossy("错误");
    record.type = type;
    record.owner = owner ? owner->handle() : nullptr;

    auto* box = new Window(WindowKind::MessageBox, owner);
    box->text = record.caption;
    record.box = box->handle();
    auto* widget = new BoxWidget(box, owner, ToWx(record.text), ToWx(record.caption), type);
    box->wx = widget;
    box->visible = true;
    widget->Show();
    widget->Raise();
    tamsel::test::NotifyBoxOpened(record);
    RunLoopUntil([box] { return box->end_requested; });
    result = box->dialog_result;
    tamsel::test::NotifyBoxClosed(box->handle(), result);
    widget->Finish();
    widget->Destroy();
    box->wx = nullptr;
    delete box;
  });
  return result;
}

int AfxMessageBox(LPCSTR text, UINT type) {
  CWinApp* app = AfxGetApp();
  CWnd* main = AfxGetMainWnd();
  return MessageBoxA(main ? main->m_hWnd : nullptr, text, app ? app->m_pszAppName : "", type);
}

void CFileException::ReportError() const { AfxMessageBox(GetErrorMessage(), MB_ICONHAND | MB_OK); }
