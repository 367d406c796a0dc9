// Control classes over their windows.
#pragma once
#include "platform/ui/wnd.h"

// Fields the owner-draw handler receives; rcItem is the area to paint and itemState carries the
// ODS_ bits.
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  UINT_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODS_SELECTED 0x0001
#define ODS_DISABLED 0x0004
#define ODS_FOCUS 0x0010

class CButton : public CWnd {
 public:
  // SendMessage is non-const, so the const getters cast away const to query the control.
  int GetCheck() const { return static_cast<int>(const_cast<CButton*>(this)->SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
  UINT GetState() const { return static_cast<UINT>(const_cast<CButton*>(this)->SendMessage(BM_GETSTATE)); }
  // Owner-draw buttons draw themselves here.
  virtual void DrawItem(LPDRAWITEMSTRUCT item);
};

class CBitmapButton : public CButton {
 public:
  CBitmapButton() = default;
  ~CBitmapButton() override;
  BOOL LoadBitmaps(UINT normal, UINT selected = 0, UINT focus = 0, UINT disabled = 0);
  void DrawItem(LPDRAWITEMSTRUCT item) override;
  // True once a normal image is held; the other three handles are optional.
  bool HasImages() const { return normal_ != nullptr; }

 private:
  HBITMAP normal_ = nullptr;
  HBITMAP selected_ = nullptr;
  HBITMAP focus_ = nullptr;
  HBITMAP disabled_ = nullptr;
};

class CStatic : public CWnd {};

// Each member sends one CB_ message to the control's window and returns the result cast to int.
class CComboBox : public CWnd {
 public:
  int AddString(LPCSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  int GetLBTextLen(int index) const {
    return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
  }
  // Fills text with the item at index, or empties it when the length query returns a negative
  // value.
  void GetLBText(int index, CString& text) const;
};
