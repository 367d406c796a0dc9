// Internal: menus behind HMENU values.
#pragma once
#include <string>
#include <vector>

#include "platform/kernel/wintypes.h"

namespace tamsel::ui {

class Window;

struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::string text;  // code page 936
};

struct MenuObject {
  std::vector<MenuItem> items;
};

MenuObject* MenuFromHandle(HMENU menu);

// The dialog whose system menu is open now (nullptr when none).
Window* SystemMenuOwner();

}  // namespace tamsel::ui
