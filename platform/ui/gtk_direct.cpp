// What the platform layer asks of GTK directly, below wxWidgets.
#include "platform/ui/gtk_direct.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/iconbndl.h>
#include <wx/window.h>

namespace tamsel::ui {

// The provider is attached to the default screen at application priority, so its rules win over
// the theme's for every widget on that screen, widgets made earlier included.
void ApplyCompactControlStyle() {
  // Radio and check indicators are 14 px with margins in the default theme;
  // the templates give them rectangles 13 to 16 px high. A combo box's field
  // is as tall as its text and frame, square and flat, as dialog controls
  // are (the theme's are 34 px and rounded).
  static const char kCss[] =
      "radiobutton radio, checkbutton check { min-width: 11px; min-height: 11px; margin: 0 3px 0 0; padding: 0; }\n"
      "radiobutton, checkbutton { min-height: 0; padding: 0; }\n"
      "combobox entry, combobox button { min-height: 0; padding-top: 0; padding-bottom: 0; margin: 0;"
      " border-radius: 0; box-shadow: none; }\n"
      "combobox button { background-image: none; padding-left: 3px; padding-right: 3px; }\n"
      // An edit field shows its selection only while it has the keyboard.
      "entry:not(:focus) selection { background-color: transparent; color: inherit; }\n";
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  // A CSS parse failure leaves the theme as it is; no GError is passed, so the error itself is
  // discarded.
  if (gtk_css_provider_load_from_data(provider, kCss, -1, nullptr)) {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // Once added, the screen holds its own reference, so dropping ours keeps the style in force;
  // after a failed load this frees the provider.
  g_object_unref(provider);
}

// Collects the pixbuf of each icon in bundle order and skips icons without one; an empty list
// leaves GTK's default icons unchanged.
void SetDefaultIcons(const wxIconBundle& icons) {
  GList* list = nullptr;
  for (size_t i = 0; i < icons.GetIconCount(); ++i) {
    GdkPixbuf* pixbuf = icons.GetIconByIndex(i).GetPixbuf();
    if (pixbuf != nullptr) list = g_list_append(list, pixbuf);
  }
  if (list == nullptr) return;
  gtk_window_set_default_icon_list(list);
  // Frees only the list cells, not the pixbufs they point to.
  g_list_free(list);
}

void BeginKeyboardMove(wxWindow* window) {
  GtkWidget* widget = window != nullptr ? window->GetHandle() : nullptr;
  // The window must be a realized GTK window, because the move needs its GdkWindow.
  if (widget == nullptr || !GTK_IS_WINDOW(widget) || !gtk_widget_get_realized(widget)) return;
  GdkScreen* screen = gtk_widget_get_screen(widget);
  // Only X11 screens whose window manager announces _NET_WM_MOVERESIZE get a keyboard-driven move;
  // elsewhere the call returns silently.
  if (!GDK_IS_X11_SCREEN(screen) ||
      !gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_MOVERESIZE"))) {
    return;
  }
  gint x = 0, y = 0;
  // The drag starts from the window's own origin in root coordinates, so the pointer position
  // plays no part.
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  // Button 0: a move the keyboard drives.
  gtk_window_begin_move_drag(GTK_WINDOW(widget), 0, x, y, GDK_CURRENT_TIME);
}

void ActivateTopLevel(wxWindow* window) {
  if (window == nullptr) return;
  GtkWidget* widget = window->GetHandle();
  if (widget == nullptr || !GTK_IS_WINDOW(widget)) return;
  gtk_window_present_with_time(GTK_WINDOW(widget), GDK_CURRENT_TIME);
}

wxWindow* FocusWithin(wxWindow* top, const std::vector<wxWindow*>& candidates) {
  GtkWidget* window = top != nullptr ? top->GetHandle() : nullptr;
  if (window == nullptr || !GTK_IS_WINDOW(window)) return nullptr;
  // Walks outward from GTK's focus widget through its parents, and the first ancestor that matches
  // a candidate wins. For a combo box's inner entry the combo box itself is returned; with no
  // focus widget the result is nullptr.
  for (GtkWidget* w = gtk_window_get_focus(GTK_WINDOW(window)); w != nullptr; w = gtk_widget_get_parent(w)) {
    for (wxWindow* candidate : candidates) {
      if (candidate != nullptr && candidate->GetHandle() == w) return candidate;
    }
  }
  return nullptr;
}

bool IsActiveWindow(wxWindow* top) {
  GtkWidget* window = top != nullptr ? top->GetHandle() : nullptr;
  return window != nullptr && GTK_IS_WINDOW(window) && gtk_window_is_active(GTK_WINDOW(window));
}

unsigned long XWindowOf(wxWindow* window) {
  GtkWidget* widget = window != nullptr ? window->GetHandle() : nullptr;
  GdkWindow* gdk = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return GDK_WINDOW_XID(gdk);
}

bool ReadScreen(int x, int y, int width, int height, std::vector<std::uint32_t>& pixels) {
  if (width <= 0 || height <= 0) return false;
  // Flushes the pending paints of every top-level window, then waits until the display has
  // processed all requests, so the capture shows them.
  for (wxWindow* top : wxTopLevelWindows) top->Update();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  gdk_display_sync(display);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  if (shot == nullptr) return false;
  // The pixbuf may have three or four channels and padded rows; only the first three bytes at row
  // * stride + col * channels are read.
  int channels = gdk_pixbuf_get_n_channels(shot);
  int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* data = gdk_pixbuf_get_pixels(shot);
  pixels.assign(static_cast<size_t>(width) * height, 0);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const guchar* p = data + row * stride + col * channels;
      // Packs R, G and B as 0x00RRGGBB: the bytes 0x12, 0x34, 0x56 give 0x00123456.
      pixels[static_cast<size_t>(row) * width + col] = static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
  }
  g_object_unref(shot);
  return true;
}

}  // namespace tamsel::ui
