// Message boxes: the layer's own dialog. An owned box disables its owner
// while it shows; a box with no owner leaves every window usable.
#pragma once
#include "platform/ui/wnd.h"

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#define MessageBox MessageBoxA
// Owned by the main window, captioned with the application name.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK);
