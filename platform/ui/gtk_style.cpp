// Style adjustments of the GTK theme so that controls fit the small
// dialog-unit rectangles of the templates.
#include "platform/ui/gtk_style.h"

#include <gtk/gtk.h>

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

}  // namespace tamsel::ui
