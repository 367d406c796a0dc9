/*
 * Supplies the button's empty default DrawItem and reads a combo-box item's text into a CString
 * sized by a length query.
 */
#include "platform/ui/controls.h"

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

void CComboBox::GetLBText(int index, CString& text) const {
  int length = GetLBTextLen(index);
  if (length < 0) {
    text.Empty();
    return;
  }
  char* buffer = text.GetBuffer(length + 1);
  const_cast<CComboBox*>(this)->SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
  text.ReleaseBuffer(length);
}
