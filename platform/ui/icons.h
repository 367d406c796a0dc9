// Internal: icons loaded from the resources, as wx images.
#pragma once
#include <wx/bitmap.h>
#include <wx/iconbndl.h>

#include "platform/kernel/wintypes.h"

namespace tamsel::ui {

wxIconBundle ToIconBundle(HICON big, HICON small);
// The program's icon, as the desktop shows it for the executable: its first
// icon group (the lowest identifier). Null when it has none.
HICON ProgramIcon();
// Makes the program's icon the icon of every window that has none of its
// own (dialogs, message boxes).
void UseProgramIcon();
// The icon's image closest to size x size, as a bitmap (null bitmap when none).
wxBitmap IconBitmap(HICON icon, int size);

}  // namespace tamsel::ui
