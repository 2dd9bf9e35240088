#include "platform/window/script_dialogs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "platform/base/glib_closure.h"
#include "util/text_controls.h"

namespace vanu::platform {
namespace {

constexpr int accept_response = 1000;
constexpr const char* installed_key = "vanu-script-dialogs";

// One open dialog and the engine's request it answers; the answer goes exactly once.
struct PendingDialog {
    WebKitScriptDialog* request = nullptr;
    GtkWidget* entry = nullptr;  // prompts only

    explicit PendingDialog(WebKitScriptDialog* dialog) : request(webkit_script_dialog_ref(dialog)) {}
    ~PendingDialog() { answer(false); }
    PendingDialog(const PendingDialog&) = delete;
    PendingDialog& operator=(const PendingDialog&) = delete;

    void answer(bool accepted) {
        if (!request) return;
        WebKitScriptDialog* dialog = std::exchange(request, nullptr);
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, accepted); break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                // Left unset, the page gets null.
                if (accepted && entry)
                    webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
                break;
            default: break;
        }
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    }
};

GtkWindow* window_of(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!top || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) return nullptr;
    return GTK_WINDOW(top);
}

void bring_up(GtkWidget* dialog) {
    auto* record = static_cast<PendingDialog*>(g_object_get_data(G_OBJECT(dialog), "vanu-pending"));
    gtk_widget_show_all(dialog);
    if (record && record->entry) {
        gtk_widget_grab_focus(record->entry);
    } else if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), accept_response)) {
        gtk_widget_grab_focus(ok);
    }
    gtk_window_present(GTK_WINDOW(dialog));
}

// A dialog is a sheet of its window: it comes up when its window is on screen (after it, so it
// stacks above), goes while the window is hidden, and takes the focus the window is given, so a
// window never sits frozen over or without its own dialog.
void follow_parent(GtkWidget* dialog, GtkWindow* parent) {
    g_signal_connect_object(parent, "map", G_CALLBACK(+[](GtkWidget*, gpointer d) { bring_up(GTK_WIDGET(d)); }), dialog,
                            GConnectFlags(0));
    g_signal_connect_object(parent, "unmap",
                            G_CALLBACK(+[](GtkWidget*, gpointer d) { gtk_widget_hide(GTK_WIDGET(d)); }), dialog,
                            GConnectFlags(0));
    g_signal_connect_object(parent, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                                if (gtk_widget_get_visible(GTK_WIDGET(d))) gtk_window_present(GTK_WINDOW(d));
                                return FALSE;
                            }),
                            dialog, GConnectFlags(0));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer data) {
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    // Leaving the page is the engine's own question.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    ScriptDialogTexts texts = closure_of<ScriptDialogTexts()>(data)();

    GtkWindow* parent = window_of(view);
    const char* message = webkit_script_dialog_get_message(request);
    auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, flags, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                               text::remove_controls_and_bidi_marks(message ? message : "", true).c_str());
    // Modal without a parent: the whole application waits, as a view in no window has nothing to
    // attach the dialog to.
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    const char* title = parent ? gtk_window_get_title(parent) : nullptr;
    gtk_window_set_title(GTK_WINDOW(dialog), title ? title : "");

    auto pending = std::make_unique<PendingDialog>(request);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
        gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), texts.ok.c_str(), accept_response);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), accept_response);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(request);
        gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
        gtk_widget_set_size_request(entry, 260, 24);
        gtk_widget_set_halign(entry, GTK_ALIGN_CENTER);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
        pending->entry = entry;
    }

    // The record lives as long as the dialog: destroyed unanswered (its window closed), it answers
    // as cancelled.
    PendingDialog* record = pending.release();
    g_object_set_data_full(
        G_OBJECT(dialog), "vanu-pending", record, +[](gpointer p) { delete static_cast<PendingDialog*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         static_cast<PendingDialog*>(p)->answer(response == accept_response);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     record);
    if (parent) follow_parent(dialog, parent);
    // A dialog for a hidden window waits until the window is shown.
    if (!parent || gtk_widget_get_mapped(GTK_WIDGET(parent))) bring_up(dialog);
    return TRUE;
}

}  // namespace

Result<void> install_script_dialogs(WebKitWebView* view, std::function<ScriptDialogTexts()> texts) {
    if (!view) return fail("no web view");
    if (g_object_get_data(G_OBJECT(view), installed_key)) return {};
    g_object_set_data(G_OBJECT(view), installed_key, GINT_TO_POINTER(1));
    g_signal_connect_data(
        view, "script-dialog", G_CALLBACK(on_script_dialog), give_closure(std::move(texts)),
        +[](gpointer data, GClosure*) { drop_closure<ScriptDialogTexts()>(data); }, GConnectFlags(0));
    return {};
}

}  // namespace vanu::platform
