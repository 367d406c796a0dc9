// LoadBitmapA over the program's compiled bitmap resources.
#include <cstdlib>
#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/kernel/handles.h"
#include "platform/resources/resources.h"

// The instance is not consulted. An integer identifier is used as is, and a string must be "#"
// followed only by decimal digits up to 0xFFFF. For example, "#120" gives id 120, while "#",
// "#12x" and "#70000" fail with ERROR_FILE_NOT_FOUND.
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
  WORD id = 0;
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (IS_INTRESOURCE(name)) {
    id = static_cast<WORD>(reinterpret_cast<UINT_PTR>(name));
  } else if (name[0] == '#') {
    char* end = nullptr;
    unsigned long value = std::strtoul(name + 1, &end, 10);
    if (end == name + 1 || *end != '\0' || value > 0xFFFF) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    id = static_cast<WORD>(value);
  } else {
    SetLastError(ERROR_FILE_NOT_FOUND);  // bitmaps are identified by number
    return nullptr;
  }
  tamsel::res::Image image;
  // The image is accepted only when its pixel count equals width times height exactly, so the copy
  // loop below fills the new surface without reading or writing past either buffer.
  if (!tamsel::res::LoadBitmapImage(id, image) || image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto surface = std::make_shared<tamsel::gdi::Surface>(image.width, image.height);
  std::uint32_t* out = surface->pixels();
  // Clearing the high byte drops any alpha from the resource, so the bitmap holds plain 0x00RRGGBB
  // pixels like other GDI drawing.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) out[i] = image.pixels[i] & 0x00FFFFFFu;
  return tamsel::gdi::CreateBitmapFromSurface(std::move(surface));
}
