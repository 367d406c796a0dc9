/*
 * Tracks every live Window in a set guarded by a mutex, so that a handle, which is the Window's
 * address, can be checked before use. Construction registers a window and adds it to the top-level
 * list or to its parent's children; destruction undoes both.
 */
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "platform/ui/window_impl.h"

namespace tamsel::ui {
namespace {

std::mutex registry_mutex;
std::unordered_set<Window*>& Registry() {
  static auto* windows = new std::unordered_set<Window*>();
  return *windows;
}
std::vector<Window*>& TopLevel() {
  static auto* windows = new std::vector<Window*>();
  return *windows;
}

bool IsTopLevel(WindowKind kind) { return kind == WindowKind::Dialog || kind == WindowKind::MessageBox; }

}  // namespace

Window::Window(WindowKind k, Window* p) : kind(k), parent(p) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  Registry().insert(this);
  if (IsTopLevel(kind)) TopLevel().push_back(this);
  else if (parent != nullptr) parent->children.push_back(this);
}

Window::~Window() {
  std::lock_guard<std::mutex> lock(registry_mutex);
  Registry().erase(this);
  auto& top = TopLevel();
  top.erase(std::remove(top.begin(), top.end(), this), top.end());
  if (parent != nullptr && !IsTopLevel(kind)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

Window* FromHandle(HWND hwnd) {
  auto* window = reinterpret_cast<Window*>(hwnd);
  std::lock_guard<std::mutex> lock(registry_mutex);
  // The pointer is only compared, never read, until it is found in the set.
  return Registry().count(window) ? window : nullptr;
}

std::vector<Window*> TopLevelWindows() {
  std::lock_guard<std::mutex> lock(registry_mutex);
  // Returns a copy, so callers can walk it without holding the lock.
  return TopLevel();
}

// X is dlu times base_x divided by 4, rounded: X(4) with base_x 6 gives 6. Y is dlu times base_y
// divided by 8: Y(8) with base_y 12 gives 12.
int DialogUnits::X(int dlu) const { return (dlu * base_x * 2 + 4) / 8; }
int DialogUnits::Y(int dlu) const { return (dlu * base_y * 2 + 8) / 16; }

int ScreenDpi() { return 96; }

DialogUnits DialogUnitsForFont(int point_size) {
  int height = (point_size * ScreenDpi() + 36) / 72;
  // A 12-pixel font gives base_x 6; a 13-pixel font gives 7, since the division rounds up.
  return DialogUnits{(height + 1) / 2, height};
}

}  // namespace tamsel::ui
