// Internal: icons loaded from the resources, as wx images.
#pragma once
#include <wx/bitmap.h>
#include <wx/iconbndl.h>

#include "platform/kernel/wintypes.h"

namespace tamsel::ui {

wxIconBundle ToIconBundle(HICON big, HICON small);
// The icon's image closest to size x size, as a bitmap (null bitmap when none).
wxBitmap IconBitmap(HICON icon, int size);

}  // namespace tamsel::ui
