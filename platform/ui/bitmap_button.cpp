/*
 * Implements CBitmapButton's images: up to four bitmaps loaded from the resource module for the
 * normal, pressed, focus and disabled states. The button owns them, freeing them when they are
 * reloaded and in its destructor. DrawItem chooses one by the item's state and copies it onto the
 * button.
 */
#include "platform/gdi/gdi.h"
#include "platform/resources/resources.h"
#include "platform/ui/controls.h"

CBitmapButton::~CBitmapButton() {
  for (HBITMAP bitmap : {normal_, selected_, focus_, disabled_}) {
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
}

BOOL CBitmapButton::LoadBitmaps(UINT normal, UINT selected, UINT focus, UINT disabled) {
  // Previous bitmaps are freed first, so a failed reload leaves no stale image from an earlier
  // set.
  for (HBITMAP* bitmap : {&normal_, &selected_, &focus_, &disabled_}) {
    if (*bitmap != nullptr) DeleteObject(*bitmap);
    *bitmap = nullptr;
  }
  HINSTANCE module = AfxGetResourceHandle();
  normal_ = LoadBitmapA(module, MAKEINTRESOURCE(normal));
  // Without the normal image nothing else is loaded and FALSE is returned.
  if (normal_ == nullptr) return FALSE;
  BOOL all = TRUE;
  // An ID of 0 means no image for that state and is not a failure. A failed optional image makes
  // the result FALSE but keeps the others.
  if (selected != 0 && (selected_ = LoadBitmapA(module, MAKEINTRESOURCE(selected))) == nullptr) all = FALSE;
  if (focus != 0 && (focus_ = LoadBitmapA(module, MAKEINTRESOURCE(focus))) == nullptr) all = FALSE;
  if (disabled != 0 && (disabled_ = LoadBitmapA(module, MAKEINTRESOURCE(disabled))) == nullptr) all = FALSE;
  if (m_hWnd != nullptr) Invalidate(FALSE);
  return all;
}

// The pressed image while held down, the focus or disabled image where there
// is one, else the normal image; copied 1:1 from its top-left corner.
void CBitmapButton::DrawItem(LPDRAWITEMSTRUCT item) {
  HBITMAP bitmap = normal_;
  // Pressed wins over focus, and focus over disabled: a focused, disabled button with both images
  // shows the focus image.
  if ((item->itemState & ODS_SELECTED) && selected_ != nullptr) bitmap = selected_;
  else if ((item->itemState & ODS_FOCUS) && focus_ != nullptr) bitmap = focus_;
  else if ((item->itemState & ODS_DISABLED) && disabled_ != nullptr) bitmap = disabled_;
  // Nothing is drawn until a normal image has been loaded.
  if (bitmap == nullptr) return;
  HDC memory = CreateCompatibleDC(item->hDC);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(item->hDC, item->rcItem.left, item->rcItem.top, item->rcItem.right - item->rcItem.left,
         item->rcItem.bottom - item->rcItem.top, memory, 0, 0, SRCCOPY);
  // The previous object is selected back before DeleteDC, so the bitmap is no longer selected into
  // the DC when it is deleted.
  SelectObject(memory, old);
  DeleteDC(memory);
}
