/*
 * Sets and reads GTK's process-wide "gtk-application-prefer-dark-theme" property on the default
 * GtkSettings. Without a default settings object, setting does nothing and reading returns false.
 */
#include "platform/theme.h"

#include <gtk/gtk.h>

namespace vanu::platform {

void set_prefer_dark_theme(bool dark) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings) g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

bool prefers_dark_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

}  // namespace vanu::platform
