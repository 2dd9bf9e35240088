// The baseline for the start-up benchmark: the least a GTK program needs to show a page with
// WebKitGTK, on the default web context (whose web process runs without the sandbox).
// Usage: bench_bare_webview [--sandbox] URL; --sandbox switches the default context's sandbox on,
// to show what the sandbox alone costs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

int main(int argc, char** argv) {
    bool sandbox = argc == 3 && std::strcmp(argv[1], "--sandbox") == 0;
    if (argc != 2 && !sandbox) return 2;
    gtk_init(&argc, &argv);
    if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
    gtk_widget_show_all(window);
    gtk_main();
}
