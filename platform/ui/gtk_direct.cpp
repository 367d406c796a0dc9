// What the platform layer asks of GTK directly, below wxWidgets.
#include "platform/ui/gtk_direct.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace tamsel::ui {

void ApplyCompactControlStyle() {
  // Radio and check indicators are 14 px with margins in the default theme;
  // the templates give them rectangles 13 to 16 px high.
  static const char kCss[] =
      "radiobutton radio, checkbutton check { min-width: 11px; min-height: 11px; margin: 0 3px 0 0; padding: 0; }\n"
      "radiobutton, checkbutton { min-height: 0; padding: 0; }\n";
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, kCss, -1, nullptr)) {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(provider);
}

void ActivateTopLevel(wxWindow* window) {
  if (window == nullptr) return;
  GtkWidget* widget = window->GetHandle();
  if (widget == nullptr || !GTK_IS_WINDOW(widget)) return;
  gtk_window_present_with_time(GTK_WINDOW(widget), GDK_CURRENT_TIME);
}

}  // namespace tamsel::ui
