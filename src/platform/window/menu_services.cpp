/*
 * Carries out what the menu's actions need from the desktop and the web engine through GTK, GIO
 * and WebKit: the clipboard, the default handler for a web address, a web view's website data and
 * a paste without formatting. Clearing is the only asynchronous step: `done` is handed to WebKit
 * as the callback's data and recovered in the finish handler, which calls it once with the
 * outcome.
 */
#include "platform/window/menu_services.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/base/glib_closure.h"
#include "platform/window/window.h"

namespace vanu::platform {

void set_clipboard_text(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // A clipboard manager, when one runs, keeps the text after the application has gone.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

Result<void> open_url_externally(const std::string& url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return fail("only http and https addresses open");
    g_autoptr(GError) error = nullptr;
    // A failure that leaves no GError still reports the address that did not open.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        return fail(error ? std::string(error->message) : "cannot open " + url);
    return {};
}

void clear_browsing_data(Window& window, std::function<void(Result<void>)> done) {
    WebKitWebsiteDataManager* manager =
        window.web_view() ? webkit_web_view_get_website_data_manager(window.web_view()) : nullptr;
    if (!manager) {
        // With no web view or data manager, `done` runs at once, before this function returns, not
        // later from the main loop.
        done(fail("the window has no website data"));
        return;
    }
    // A time span of 0 clears data of any age; no cancellable is passed, so the request always
    // runs to its end.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto callback = take_closure<void(Result<void>)>(data);
            g_autoptr(GError) error = nullptr;
            if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
                (*callback)({});
                return;
            }
            (*callback)(fail(error ? error->message : "clearing the website data failed"));
        },
        give_closure(std::move(done)));
}

void paste_as_plain_text(Window& window) {
    if (window.web_view())
        webkit_web_view_execute_editing_command(window.web_view(), WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT);
}

}  // namespace vanu::platform
