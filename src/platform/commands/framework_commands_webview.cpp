// "plugin:webview|print" and "plugin:webview|internal_toggle_devtools" on the calling web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/base/main_thread.h"
#include "platform/commands/command_table.h"
#include "platform/commands/framework_commands.h"
#include "platform/window/developer_tools.h"

namespace vanu::platform {
namespace {

void print(WebKitWebView* web_view) {
    // The print dialog runs its own loop: answer the page first, open the dialog after this event.
    g_object_ref(web_view);
    // The reference taken just above keeps the web view alive until the posted task runs, even if
    // its window closes in the meantime.
    post_to_main_thread([web_view] {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web_view));
        // A web view not yet placed in a window gets the dialog with no parent.
        GtkWindow* parent = top && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
        g_autoptr(WebKitPrintOperation) operation = webkit_print_operation_new(web_view);
        // The dialog blocks in its own loop until the user closes it. The operation is released
        // when the task returns.
        webkit_print_operation_run_dialog(operation, parent);
        g_object_unref(web_view);  // the reference taken for this task
    });
}

void toggle_devtools(WebKitWebView* web_view) {
    // A shipped build has no inspector to open; the page's call is answered all the same.
    if (!developer_tools_enabled) return;
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    // The inspector needs developer extras, so they are switched on at the first toggle.
    if (!webkit_settings_get_enable_developer_extras(settings))
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(web_view);
    // A non-null inspector web view means the inspector is open, so each call alternates between
    // closing and showing it.
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

}  // namespace

void install_webview_commands() {
    // Both rows act on the web view the call came from, which is taken from the call itself.
    set_plugin_command_handler("webview", command_table("plugin:webview|", {
                                                                               {"print",
                                                                                [](const CommandInput& in) {
                                                                                    // Answers null at once. The dialog opens later, and
                                                                                    // its outcome is not reported to the page.
                                                                                    print(in.call.web_view);
                                                                                    return CommandAnswer::null();
                                                                                }},
                                                                               {"internal_toggle_devtools",
                                                                                [](const CommandInput& in) {
                                                                                    toggle_devtools(in.call.web_view);
                                                                                    return CommandAnswer::null();
                                                                                }},
                                                                           }));
}

}  // namespace vanu::platform
