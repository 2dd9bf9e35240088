#include "platform/window/theme.h"

#include <gtk/gtk.h>

namespace vanu::platform {

void set_prefer_dark_theme(bool dark) {
    GtkSettings* settings = gtk_settings_get_default();
    // Each change loads the whole theme again, so an unchanged preference is left alone.
    if (settings && prefers_dark_theme() != dark)
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

bool prefers_dark_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

void prefer_dark_theme_from_start() {
    // New settings take their starting values from the properties' defaults (settings files of
    // the user still override them), and load the theme with those.
    gpointer settings_class = g_type_class_ref(GTK_TYPE_SETTINGS);
    GParamSpec* spec =
        g_object_class_find_property(G_OBJECT_CLASS(settings_class), "gtk-application-prefer-dark-theme");
    if (spec && G_IS_PARAM_SPEC_BOOLEAN(spec)) G_PARAM_SPEC_BOOLEAN(spec)->default_value = TRUE;
    g_type_class_unref(settings_class);
}

}  // namespace vanu::platform
