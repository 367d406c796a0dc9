/*
 * Builds and updates the wx widgets that stand for dialog windows and their controls, and keeps a
 * map from each widget back to its Window. CreateDialogWidget makes the dialog widget, stores the
 * dialog font in Fonts(), and then calls CreateControl for each template item; CreateControl picks
 * a WindowKind, makes the matching widget, binds its events to ClickButton or SelectComboEntry,
 * and pushes the state through SyncWidget. SyncWidget copies the Window's fields (text, check,
 * items, visibility) onto the widget and is the only path from state to screen. DestroyTopLevel
 * removes the map and font entries before it frees anything.
 */
#include "platform/ui/widgets.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/fontenum.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "platform/ui/activex_impl.h"
#include "platform/ui/icons.h"
#include "platform/ui/paint_hooks.h"
#include "platform/ui/widget_classes.h"
#include "platform/ui/wx_text.h"

namespace tamsel::ui {
namespace {

// Widget to Window map, filled by Bind and emptied by DestroyTopLevel; it is created on first use
// and never deleted, so it is not destroyed at program exit.
std::unordered_map<wxWindow*, Window*>& WidgetOwners() {
  static auto* owners = new std::unordered_map<wxWindow*, Window*>();
  return *owners;
}

// Walks up the wx parent chain, so an inner widget of a hosted control finds the Window of its
// nearest registered ancestor; nullptr when no ancestor is registered.
Window* OwnerOf(wxWindow* widget) {
  for (wxWindow* w = widget; w != nullptr; w = w->GetParent()) {
    auto it = WidgetOwners().find(w);
    if (it != WidgetOwners().end()) return it->second;
  }
  return nullptr;
}

void Bind(Window* window, wxWindow* widget) {
  window->wx = widget;
  WidgetOwners()[widget] = window;
}

// Converts the template face to code page 936 and uses it if installed; otherwise the first
// installed CJK font from the list, else an empty name.
wxString FaceFor(const std::u16string& face) {
  std::string utf8;
  std::string gbk;
  Utf16ToCp936(face, gbk);
  wxString name = ToWx(gbk);
  if (wxFontEnumerator::IsValidFacename(name)) return name;
  // The dialog fonts are not on this system: a CJK font that is.
  for (const char* candidate : {"AR PL UMing CN", "AR PL UMing TW", "Noto Sans CJK SC", "WenQuanYi Zen Hei"}) {
    if (wxFontEnumerator::IsValidFacename(candidate)) return candidate;
  }
  return wxString();
}

// One font per dialog, read by CreateControl so each control gets its dialog's font; erased by
// DestroyTopLevel.
std::unordered_map<Window*, wxFont>& Fonts() {
  static auto* fonts = new std::unordered_map<Window*, wxFont>();
  return *fonts;
}

// With base_x 6, X(100) is (100*6*2+4)/8 = 150 pixels.
wxPoint ItemPos(const tamsel::res::DialogItem& item, const DialogUnits& u) { return wxPoint(u.X(item.x), u.Y(item.y)); }
wxSize ItemSize(const tamsel::res::DialogItem& item, const DialogUnits& u) { return wxSize(u.X(item.cx), u.Y(item.cy)); }

std::string ItemText(const tamsel::res::DialogItem& item) {
  // An ordinal title has no text; StaticIcon uses the ordinal to load its icon instead.
  if (item.title.is_ordinal) return std::string();
  std::string gbk;
  Utf16ToCp936(item.title.text, gbk);
  return gbk;
}

WindowKind KindOf(const tamsel::res::DialogItem& item) {
  const auto& cls = item.window_class;
  DWORD style = item.style;
  // Ordinal 0x0080 is what the "button" name maps to below, and 0x0082 is what "static" maps to.
  // Button styles pick among owner-draw, check, radio and push.
  if (cls.is_ordinal) {
    switch (cls.ordinal) {
      case 0x0080: {
        DWORD type = style & BS_TYPEMASK;
        if (type == BS_OWNERDRAW) return WindowKind::OwnerDrawButton;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE)
          return WindowKind::CheckBox;
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return WindowKind::RadioButton;
        return WindowKind::PushButton;
      }
      case 0x0082: {
        DWORD type = style & SS_TYPEMASK;
        if (type == SS_ICON) return WindowKind::StaticIcon;
        if (type == SS_ETCHEDFRAME) return WindowKind::Frame;
        return WindowKind::Static;
      }
      // Ordinal 0x0085 and the "combobox" name both give ComboBox.
      case 0x0085:
        return WindowKind::ComboBox;
      default:
        // Any class not recognised here falls back to Static, drawn by CustomWidget.
        return WindowKind::Static;
    }
  }
  // A class name that begins with a brace is handed to the ActiveX host.
  if (!cls.text.empty() && cls.text[0] == u'{') return WindowKind::ActiveX;
  std::u16string lower = cls.text;
  // Lower-cases ASCII letters only, so class names compare without case; other characters stay as
  // they are.
  for (auto& c : lower) c = static_cast<char16_t>(c < 128 ? std::tolower(c) : c);
  if (lower == u"button") {
    // Named classes are rerun through the ordinal path on a copy, so the style rules exist once.
    tamsel::res::DialogItem copy = item;
    copy.window_class = {true, 0x0080, {}};
    return KindOf(copy);
  }
  if (lower == u"combobox") return WindowKind::ComboBox;
  if (lower == u"static") {
    tamsel::res::DialogItem copy = item;
    copy.window_class = {true, 0x0082, {}};
    return KindOf(copy);
  }
  return WindowKind::Static;
}

// Asks the dialog for a check or radio button's colours (WM_CTLCOLOR) and
// applies the text colour; the buttons never paint a background of their
// own. Statics ask at every paint.
void ApplyControlColours(Window* control) {
  // Skips controls that are not check or radio buttons, controls without a widget, and dialogs
  // without an attached object to answer the colour request.
  Window* dialog = control->parent;
  bool button = control->kind == WindowKind::CheckBox || control->kind == WindowKind::RadioButton;
  if (dialog == nullptr || dialog->object == nullptr || control->wx == nullptr || !button) return;
  // A memory DC receives the colours the dialog's handler selects; only the text colour is read
  // back, and the widget repaints only when that colour changes.
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return;
  ControlColours(control, CTLCOLOR_BTN, dc);
  COLORREF text = GetTextColor(dc);
  DeleteDC(dc);
  wxColour colour(GetRValue(text), GetGValue(text), GetBValue(text));
  if (control->wx->GetForegroundColour() != colour) {
    control->wx->SetForegroundColour(colour);
    control->wx->Refresh();
  }
}

}  // namespace

void CreateDialogWidget(Window* dialog, Window* owner, const tamsel::res::DialogTemplate& tmpl) {
  // Every dialog gets a caption; WS_SYSMENU adds the menu and close box, WS_THICKFRAME makes it
  // resizable, and a dialog with no owner is made without a wx parent.
  long style = wxCAPTION;
  if (tmpl.style & WS_SYSMENU) style |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if (tmpl.style & WS_THICKFRAME) style |= wxRESIZE_BORDER;
  if (owner == nullptr) style |= wxDIALOG_NO_PARENT;
  std::string title;
  Utf16ToCp936(tmpl.title, title);
  dialog->text = title;
  dialog->style = tmpl.style;
  dialog->ex_style = tmpl.ex_style;
  auto* widget = new DialogWidget(owner ? owner->wx : nullptr, dialog, ToWx(title), style);
  Bind(dialog, widget);
  // A point size of 0 uses 9: (9*96+36)/72 = 12 pixels high, so base_x 6 and base_y 12.
  DialogUnits units = DialogUnitsForFont(tmpl.point_size ? tmpl.point_size : 9);
  wxFont font(wxFontInfo(wxSize(0, units.base_y)).FaceName(FaceFor(tmpl.typeface)));
  // The font is stored before the controls are created, because CreateControl reads it from
  // Fonts().
  Fonts()[dialog] = font;
  widget->SetFont(font);
  wxSize client(units.X(tmpl.cx), units.Y(tmpl.cy));
  widget->SetClientSize(client);
  // Without a thick frame, the minimum and maximum sizes are both set to the current outer size,
  // so the user cannot resize the dialog.
  if (!(tmpl.style & WS_THICKFRAME)) {
    wxSize outer = widget->GetSize();
    widget->SetSizeHints(outer, outer);
  }
  // Controls are created in template order, which becomes the children order used for tabbing and
  // first focus.
  for (const auto& item : tmpl.items) CreateControl(dialog, item, units);
  // DS_CENTER centres on the screen; otherwise the template position is converted from dialog
  // units to pixels.
  if (tmpl.style & DS_CENTER) widget->CentreOnScreen();
  else widget->Move(units.X(tmpl.x), units.Y(tmpl.y));
}

Window* CreateControl(Window* dialog, const tamsel::res::DialogItem& item, const DialogUnits& units) {
  WindowKind kind = KindOf(item);
  auto* window = new Window(kind, dialog);
  // An id of 0xFFFFFFFF becomes -1; any other id keeps only its low 16 bits, so 0x10001 becomes 1.
  window->id = item.id == 0xFFFFFFFFu ? -1 : static_cast<int>(static_cast<WORD>(item.id));
  window->style = item.style;
  window->ex_style = item.ex_style;
  window->text = ItemText(item);
  window->visible = (item.style & WS_VISIBLE) != 0;
  window->enabled = (item.style & WS_DISABLED) == 0;
  wxPoint pos = ItemPos(item, units);
  wxSize size = ItemSize(item, units);
  window->rect = RECT{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
  wxWindow* parent = dialog->wx;
  wxWindow* widget = nullptr;
  switch (kind) {
    case WindowKind::ActiveX:
      // A class that the host cannot create falls through to an empty CustomWidget.
      widget = CreateHostedWidget(window, item.window_class.text, parent, pos.x, pos.y, size.x, size.y);
      if (widget != nullptr) break;
      [[fallthrough]];  // a class not hosted here: an empty frame
    case WindowKind::OwnerDrawButton:
    case WindowKind::Frame:
    case WindowKind::Static:
    default:
      // Owner-draw buttons always take the focus; other drawn controls take it only with
      // WS_TABSTOP.
      widget = new CustomWidget(parent, window, pos, size,
                                kind == WindowKind::OwnerDrawButton || (item.style & WS_TABSTOP));
      break;
    case WindowKind::PushButton:
      widget = new wxButton(parent, wxID_ANY, ToWx(window->text), pos, size);
      widget->Bind(wxEVT_BUTTON, [window](wxCommandEvent&) { ClickButton(window); });
      break;
    case WindowKind::CheckBox: {
      auto* box = new wxCheckBox(parent, wxID_ANY, ToWx(window->text), pos, size);
      box->Bind(wxEVT_CHECKBOX, [window, box](wxCommandEvent&) {
        // The click is ours to apply: put the widget back, then click.
        box->SetValue(window->check != 0);
        ClickButton(window);
      });
      widget = box;
      break;
    }
    case WindowKind::RadioButton: {
      // GTK keeps one button of a radio group active, so each button gets a
      // hidden partner in a group of two: activating the partner clears it.
      // The group rule between our buttons is applied by the button class.
      auto* partner = new wxRadioButton(parent, wxID_ANY, wxString(), pos, wxSize(1, 1), wxRB_GROUP);
      partner->Hide();
      auto* radio = new wxRadioButton(parent, wxID_ANY, ToWx(window->text), pos, size);
      radio->Bind(wxEVT_RADIOBUTTON, [window, radio](wxCommandEvent&) {
        // As with check boxes, the widget is reset to the stored check before ClickButton applies
        // the user's click.
        radio->SetValue(window->check != 0);
        ClickButton(window);
      });
      widget = radio;
      break;
    }
    case WindowKind::ComboBox: {
      // The template's height is the open list's; the field is as tall as a
      // line of the dialog font with its frame.
      int field = units.base_y + 8;
      auto* combo = new wxComboBox(parent, wxID_ANY, wxString(), pos, wxSize(size.x, field), 0, nullptr, wxCB_DROPDOWN);
      combo->Bind(wxEVT_COMBOBOX, [window](wxCommandEvent& e) { SelectComboEntry(window, e.GetSelection()); });
      // Typing in the field keeps window->text current, converted back to code page 936.
      combo->Bind(wxEVT_TEXT, [window, combo](wxCommandEvent&) { window->text = FromWx(combo->GetValue()); });
      // Closing the open list on the entry it opened with counts as picking
      // that entry again, as a list pick does even when nothing changes; GTK
      // reports only changes.
      auto opened_on = std::make_shared<int>(wxNOT_FOUND);
      combo->Bind(wxEVT_COMBOBOX_DROPDOWN, [window, combo, opened_on](wxCommandEvent&) {
        *opened_on = combo->GetSelection();
        window->list_open = true;
      });
      combo->Bind(wxEVT_COMBOBOX_CLOSEUP, [window, combo, opened_on](wxCommandEvent&) {
        window->list_open = false;
        int sel = combo->GetSelection();
        // When the pick differs from the entry the list opened on, wxEVT_COMBOBOX has already
        // reported it, so only an unchanged pick is sent here.
        if (sel != wxNOT_FOUND && sel == *opened_on) SelectComboEntry(window, sel);
        *opened_on = wxNOT_FOUND;
      });
      widget = combo;
      break;
    }
    case WindowKind::StaticIcon: {
      HICON icon = item.title.is_ordinal ? LoadIconA(nullptr, MAKEINTRESOURCE(item.title.ordinal)) : nullptr;
      // The icon is always shown at 32 by 32 pixels, whatever size the template gives.
      widget = new wxStaticBitmap(parent, wxID_ANY, IconBitmap(icon, 32), pos, wxSize(32, 32));
      break;
    }
  }
  // Registration, font and SyncWidget come after the switch, so every kind of widget gets the same
  // state.
  Bind(window, widget);
  auto font = Fonts().find(dialog);
  if (font != Fonts().end()) widget->SetFont(font->second);
  window->SyncWidget();
  return window;
}

void Window::SyncWidget() {
  if (wx == nullptr) return;
  switch (kind) {
    case WindowKind::Dialog:
    case WindowKind::MessageBox: {
      // Top-level windows return early: their show state is set by ShowDialogWidget, and they are
      // never enabled or disabled here.
      auto* tlw = static_cast<wxTopLevelWindow*>(wx);
      if (tlw->GetTitle() != ToWx(text)) tlw->SetTitle(ToWx(text));
      wxIconBundle icons = ToIconBundle(big_icon, small_icon);
      if (!icons.IsEmpty()) tlw->SetIcons(icons);
      // A hidden window is not iconized; the flag is applied on a later sync once the window is
      // shown.
      if (tlw->IsIconized() != iconic && tlw->IsShown()) tlw->Iconize(iconic);
      return;
    }
    case WindowKind::CheckBox:
      static_cast<wxCheckBox*>(wx)->SetValue(check != 0);
      static_cast<wxCheckBox*>(wx)->SetLabel(ToWx(text));
      break;
    case WindowKind::RadioButton:
      // A radio button cannot be unchecked directly, so activating its hidden partner (the
      // previous sibling) clears it.
      if (check != 0) {
        static_cast<wxRadioButton*>(wx)->SetValue(true);
      } else if (auto* partner = dynamic_cast<wxRadioButton*>(wx->GetPrevSibling())) {
        partner->SetValue(true);
      }
      static_cast<wxRadioButton*>(wx)->SetLabel(ToWx(text));
      break;
    case WindowKind::PushButton:
      static_cast<wxButton*>(wx)->SetLabel(ToWx(text));
      break;
    case WindowKind::ComboBox: {
      auto* combo = static_cast<wxComboBox*>(wx);
      bool same = combo->GetCount() == items.size();
      // The list is rebuilt only when its count or any entry differs, which keeps the open list
      // and its selection intact.
      for (unsigned i = 0; same && i < items.size(); ++i) same = combo->GetString(i) == ToWx(items[i]);
      if (!same) {
        combo->Clear();
        for (const auto& entry : items) combo->Append(ToWx(entry));
      }
      // A cur_sel below 0 leaves the widget's selection as it is.
      if (cur_sel >= 0) {
        if (combo->GetSelection() != cur_sel) combo->SetSelection(cur_sel);
      }
      // ChangeValue does not raise wxEVT_TEXT, so this does not loop back into the text handler.
      if (combo->GetValue() != ToWx(text)) combo->ChangeValue(ToWx(text));
      break;
    }
    default:
      // Drawn controls repaint from their Window state without erasing the background first.
      wx->Refresh(false);
      break;
  }
  if (wx->IsShown() != visible) wx->Show(visible);
  if (wx->IsEnabled() != enabled) wx->Enable(enabled);
  // Colours are asked for only once the dialog is visible; before that, ShowDialogWidget asks for
  // them.
  if (parent != nullptr && parent->visible) ApplyControlColours(this);
}

void DestroyTopLevel(Window* window) {
  if (window == nullptr) return;
  // Copied because deleting a child removes it from window->children during the loop.
  std::vector<Window*> children = window->children;
  // Every child gets WM_DESTROY before any child is deleted, so a handler can still reach its
  // siblings.
  for (Window* child : children) Deliver(child, WM_DESTROY, 0, 0);
  for (Window* child : children) {
    // Detaching the object means its CWnd no longer points at a freed Window.
    if (child->object != nullptr) child->object->m_hWnd = nullptr;
    if (child->wx) WidgetOwners().erase(child->wx);
    delete child;
  }
  Fonts().erase(window);
  if (window->wx != nullptr) {
    WidgetOwners().erase(window->wx);
    window->wx->Hide();
    // Destroying the wx dialog also destroys the child widgets; their map entries are already
    // gone. The Window itself is not deleted here.
    window->wx->Destroy();
    window->wx = nullptr;
  }
}

Window* WindowOfWidget(wxWindow* widget) { return OwnerOf(widget); }

void ShowDialogWidget(Window* dialog) {
  if (dialog->wx == nullptr) return;
  // Colours are applied before the dialog is shown, because SyncWidget skips them while the dialog
  // is invisible.
  for (Window* child : dialog->children) ApplyControlColours(child);
  dialog->visible = true;
  dialog->wx->Show(true);
  dialog->wx->Raise();
  // The first control with WS_TABSTOP takes the focus.
  for (Window* child : dialog->children) {
    // Hidden or disabled controls are passed over; with no candidate, nothing is focused.
    if ((child->style & WS_TABSTOP) && child->visible && child->enabled) {
      FocusControl(child);
      break;
    }
  }
}

}  // namespace tamsel::ui
