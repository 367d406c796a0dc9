// Internal: menus behind HMENU values.
#pragma once
#include <string>
#include <vector>

#include "platform/kernel/wintypes.h"

namespace tamsel::ui {

struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::string text;  // code page 936
};

struct MenuObject {
  std::vector<MenuItem> items;
};

MenuObject* MenuFromHandle(HMENU menu);

}  // namespace tamsel::ui
