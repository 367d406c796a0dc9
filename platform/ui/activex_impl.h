// Internal: the widgets of hosted controls.
#pragma once
#include <string>

#include "platform/ui/window_impl.h"

namespace tamsel::ui {

// The widget of a hosted control of class clsid_text ("{xxxxxxxx-...}") at a
// pixel rectangle of parent; nullptr for a class that is not hosted here.
wxWindow* CreateHostedWidget(Window* control, const std::u16string& clsid_text, wxWindow* parent, int x, int y,
                             int width, int height);

}  // namespace tamsel::ui
