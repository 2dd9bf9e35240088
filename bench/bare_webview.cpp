// The baseline for the start-up benchmark: the least a GTK program needs to show a page with
// WebKitGTK, on the default web context (whose web process runs without the sandbox).
// Usage: bench_bare_webview [--sandbox] [--size WIDTHxHEIGHT] URL; --sandbox switches the default
// context's sandbox on, to show what the sandbox alone costs; the window is 800x600 unless sized.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool sandbox = false;
    int width = 800, height = 600;
    int at = 1;
    for (; at < argc - 1; ++at) {
        if (std::strcmp(argv[at], "--sandbox") == 0) {
            sandbox = true;
        } else if (std::strcmp(argv[at], "--size") == 0 && at + 1 < argc - 1 &&
                   std::sscanf(argv[at + 1], "%dx%d", &width, &height) == 2) {
            ++at;
        } else {
            return 2;
        }
    }
    if (at != argc - 1) return 2;
    if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
    gtk_widget_show_all(window);
    gtk_main();
}
