/*
 * Icons stand behind HICON values as pointers to objects that hold the images of one icon group
 * from the resources. LoadIconA loads a group by numeric id and caches it for the program's
 * lifetime, so handles stay valid. The other functions pick the image whose width is nearest a
 * wanted size, then turn it into a wx bitmap or icon bundle or blend it into a GDI DC.
 */
#include "platform/ui/icons.h"

#include <wx/icon.h>
#include <wx/image.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/gdi/gdi.h"
#include "platform/resources/resources.h"
#include "platform/ui/gtk_direct.h"
#include "platform/ui/wnd.h"

namespace tamsel::ui {
namespace {

struct IconObject {
  std::vector<tamsel::res::Image> images;
};

// Compares widths only; a tie goes to the deeper image, then to the earlier one. Asked for 24 from
// widths 16 and 32, both are 8 away, so the 32 wins only with more bits per pixel.
const tamsel::res::Image* Closest(const IconObject* icon, int size) {
  const tamsel::res::Image* best = nullptr;
  for (const auto& image : icon->images) {
    if (best == nullptr) {
      best = &image;
      continue;
    }
    int d = std::abs(image.width - size), bd = std::abs(best->width - size);
    if (d < bd || (d == bd && image.bits_per_pixel > best->bits_per_pixel)) best = &image;
  }
  return best;
}

wxBitmap ToBitmap(const tamsel::res::Image& image) {
  wxImage out(image.width, image.height);
  out.InitAlpha();
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Pixels are 0xAARRGGBB, row-major, and the alpha byte becomes the image's alpha.
      std::uint32_t p = image.pixels[static_cast<size_t>(y * image.width + x)];
      out.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
      out.SetAlpha(x, y, (p >> 24) & 0xFF);
    }
  }
  return wxBitmap(out);
}

}  // namespace

wxBitmap IconBitmap(HICON icon, int size) {
  auto* object = reinterpret_cast<IconObject*>(icon);
  if (object == nullptr) return wxBitmap();
  const tamsel::res::Image* image = Closest(object, size);
  return image ? ToBitmap(*image) : wxBitmap();
}

wxIconBundle ToIconBundle(HICON big, HICON small) {
  wxIconBundle bundle;
  for (HICON h : {big, small}) {
    auto* object = reinterpret_cast<IconObject*>(h);
    if (object == nullptr) continue;
    for (int size : {16, 32, 48}) {
      const tamsel::res::Image* image = Closest(object, size);
      // Only images exactly 16, 32 or 48 px wide go in: a group of 16 and 48 gives two icons,
      // because the image nearest 32 is not 32 wide.
      if (image == nullptr || image->width != size) continue;
      wxIcon icon;
      icon.CopyFromBitmap(ToBitmap(*image));
      bundle.AddIcon(icon);
    }
  }
  return bundle;
}

HICON ProgramIcon() {
  int first = -1;
  for (const tamsel::res::Entry& e : tamsel::res::AllEntries()) {
    // Resource type 14 is the icon group type; only entries with a numeric type and a numeric name
    // count.
    if (!e.type_is_name && e.type_id == 14 && !e.name_is_name && (first < 0 || e.name_id < first)) first = e.name_id;
  }
  return first < 0 ? nullptr : LoadIconA(nullptr, MAKEINTRESOURCE(first));
}

void UseProgramIcon() {
  wxIconBundle icons = ToIconBundle(ProgramIcon(), nullptr);
  if (!icons.IsEmpty()) SetDefaultIcons(icons);
}

}  // namespace tamsel::ui

HICON LoadIconA(HINSTANCE, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  WORD id = static_cast<WORD>(reinterpret_cast<UINT_PTR>(name));
  static std::mutex mutex;
  static auto* cache = new std::map<WORD, tamsel::ui::IconObject*>();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache->find(id);
  if (it != cache->end()) return reinterpret_cast<HICON>(it->second);
  auto* icon = new tamsel::ui::IconObject();
  // Failed or empty loads are not cached, so they are retried on every call.
  if (!tamsel::res::LoadIconGroup(id, icon->images) || icon->images.empty()) {
    delete icon;
    return nullptr;
  }
  (*cache)[id] = icon;
  return reinterpret_cast<HICON>(icon);
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  auto* object = reinterpret_cast<tamsel::ui::IconObject*>(icon);
  if (object == nullptr || dc == nullptr) return FALSE;
  // Chooses the image nearest the system icon width and draws it at its own size, alpha-blended.
  const tamsel::res::Image* image = tamsel::ui::Closest(object, GetSystemMetrics(SM_CXICON));
  if (image == nullptr) return FALSE;
  return tamsel::gdi::PutPixels(dc, x, y, image->width, image->height, image->pixels.data(),
                                tamsel::gdi::PixelMode::kBlend);
}
