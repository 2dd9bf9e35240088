/*
 * Shows the modal GTK message dialogs of passkey requests (a confirmation, a notice and an account
 * picker) over the toplevel window of a web view, and holds that view and window only weakly. Each
 * dialog's State is shared by the returned handle and by the response and destroy handlers, each
 * handler owning a heap shared_ptr that is freed with its signal connection. State::respond runs
 * the stored callback at most once, so a response followed by the dialog's destruction, or end()
 * followed by its response, reaches the caller a single time. A dialog destroyed with its parent
 * before any answer reports the ended code.
 */
#include "platform/window/passkey_dialogs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <utility>

#include "platform/base/main_thread.h"

namespace vanu::platform {
namespace {

// Our response ids: the first (confirming) button, and the code an ended dialog closes with.
constexpr int first_button = 1000;
// Both ids are positive and so stay clear of GTK's own negative response ids; end() and on_destroy
// use `ended`, which the confirmation reports as Closed.
constexpr int ended = 1001;

// How long the confirm button stays inactive after the confirmation appears.
constexpr std::chrono::milliseconds confirm_delay{500};

GtkWindow* window_of(WebKitWebView* view) {
    if (!view) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // A view not yet packed into a window gets itself or a non-window container back from
    // gtk_widget_get_toplevel, so all three checks are needed.
    if (!top || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) return nullptr;
    return GTK_WINDOW(top);
}

}  // namespace

struct WeakWebView::Ref {
    GWeakRef weak;
};

// The GWeakRef sits behind a unique_ptr, which keeps its address fixed while GObject tracks it.
WeakWebView::WeakWebView(WebKitWebView* view) : ref_(std::make_unique<Ref>()) { g_weak_ref_init(&ref_->weak, view); }

WeakWebView::~WeakWebView() { g_weak_ref_clear(&ref_->weak); }

WebKitWebView* WeakWebView::get() const {
    // The result is a new strong reference, or null once the view has been finalized.
    gpointer object = g_weak_ref_get(&ref_->weak);
    if (!object) return nullptr;
    g_object_unref(object);  // callers use it on the main thread, where it cannot go away under them
    return WEBKIT_WEB_VIEW(object);
}

bool web_view_has_window(WebKitWebView* view) { return window_of(view) != nullptr; }

bool web_view_window_is_active(WebKitWebView* view) {
    GtkWindow* window = window_of(view);
    // A hidden window counts as inactive even when GTK still marks it active.
    return window && gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window);
}

struct PasskeyDialogWindow::State {
    GtkWidget* dialog = nullptr;  // null once destroyed
    GWeakRef parent;
    // Runs once, with the response id, while the dialog still exists.
    std::function<void(int)> on_response;

    State() { g_weak_ref_init(&parent, nullptr); }
    ~State() { g_weak_ref_clear(&parent); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void respond(int response) {
        // on_response is cleared before the call, so a handler that re-enters, for instance by
        // destroying the dialog, cannot run a second time.
        auto handler = std::exchange(on_response, nullptr);
        if (handler) handler(response);
    }
};

namespace {

using State = PasskeyDialogWindow::State;

void delete_state(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }

void on_response(GtkDialog*, gint response, gpointer data) {
    // Copied out of the heap slot first: destroying the dialog below frees that slot with its
    // connection, while the copy keeps State alive until this function returns.
    std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(data);
    state->respond(response);
    // Every response destroys the dialog, which fires on_destroy; respond there finds no handler
    // left and does nothing.
    if (state->dialog) gtk_widget_destroy(state->dialog);
}

void on_destroy(GtkWidget*, gpointer data) {
    std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(data);
    // Cleared first, so is_open and the delayed confirm-button step see the dialog as gone.
    state->dialog = nullptr;
    // Destroyed with its window, before any answer: it closes as ended.
    state->respond(ended);
}

// A message dialog modal to the view's window; null when the view has no window.
std::shared_ptr<State> make_dialog(WebKitWebView* view, GtkMessageType type, const std::string& message,
                                   const std::optional<std::string>& informative) {
    GtkWindow* parent = window_of(view);
    if (!parent) return nullptr;
    auto state = std::make_shared<State>();
    // DESTROY_WITH_PARENT is what lets the parent's destruction reach on_destroy before any
    // answer.
    GtkDialogFlags flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    // The message is passed through "%s" so a percent sign in it is shown as text and not read as
    // a format.
    state->dialog = gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (informative)
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(state->dialog), "%s", informative->c_str());
    const char* title = gtk_window_get_title(parent);
    gtk_window_set_title(GTK_WINDOW(state->dialog), title ? title : "");
    g_weak_ref_set(&state->parent, parent);
    return state;
}

void connect_and_show(const std::shared_ptr<State>& state) {
    // Each connection owns its own heap shared_ptr, freed by delete_state when GTK drops that
    // connection, so State outlives whichever signal fires last.
    g_signal_connect_data(state->dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<State>(state),
                          delete_state, GConnectFlags(0));
    g_signal_connect_data(state->dialog, "destroy", G_CALLBACK(on_destroy), new std::shared_ptr<State>(state),
                          delete_state, GConnectFlags(0));
    gtk_widget_show_all(state->dialog);
    gtk_window_present(GTK_WINDOW(state->dialog));
}

}  // namespace

void PasskeyDialogWindow::end() {
    // Acts only while a handler remains, so ending an answered dialog does nothing; the response
    // goes through on_response, which then destroys the dialog.
    if (state_->dialog && state_->on_response) gtk_dialog_response(GTK_DIALOG(state_->dialog), ended);
}

bool PasskeyDialogWindow::is_open() const { return state_->dialog != nullptr && state_->on_response != nullptr; }

bool PasskeyDialogWindow::parent_gone() const {
    g_autoptr(GObject) parent = G_OBJECT(g_weak_ref_get(&state_->parent));
    if (!parent) return true;
    GtkWidget* widget = GTK_WIDGET(parent);
    bool shown = gtk_widget_get_visible(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    bool minimized = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
    // A minimized parent still counts as present; only a finalized parent, or one that is hidden
    // and not iconified, is gone.
    return !shown && !minimized;
}

std::shared_ptr<PasskeyDialogWindow> show_passkey_confirmation(WebKitWebView* view, const std::string& reason,
                                                               const std::string& confirm_button,
                                                               const std::string& cancel_button,
                                                               std::function<void(ConfirmationResult)> done) {
    auto state = make_dialog(view, GTK_MESSAGE_QUESTION, reason, std::nullopt);
    if (!state) return nullptr;
    GtkDialog* dialog = GTK_DIALOG(state->dialog);
    gtk_dialog_add_button(dialog, cancel_button.c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* confirm = gtk_dialog_add_button(dialog, confirm_button.c_str(), first_button);
    gtk_dialog_set_default_response(dialog, first_button);
    // Starts insensitive; the timer below enables it after confirm_delay, 500 ms.
    gtk_dialog_set_response_sensitive(dialog, first_button, FALSE);
    // Cancel, Escape and the dialog's close button all give ids other than these two, so each of
    // them counts as Declined.
    state->on_response = [done = std::move(done)](int response) {
        if (response == first_button)
            done(ConfirmationResult::Confirmed);
        else if (response == ended)
            done(ConfirmationResult::Closed);
        else
            done(ConfirmationResult::Declined);
    };
    connect_and_show(state);
    // No button has the focus until the confirm button is ready, so an early Return or space
    // neither confirms nor declines.
    gtk_window_set_focus(GTK_WINDOW(state->dialog), nullptr);
    // Held weakly so the pending timer does not keep a closed dialog's State alive; a dialog that
    // closes within the delay is skipped by the check below.
    std::weak_ptr<State> weak = state;
    run_after(confirm_delay, [weak, confirm] {
        auto alive = weak.lock();
        if (!alive || !alive->dialog) return;
        gtk_dialog_set_response_sensitive(GTK_DIALOG(alive->dialog), first_button, TRUE);
        gtk_widget_grab_focus(confirm);
    });
    return std::make_shared<PasskeyDialogWindow>(state);
}

std::shared_ptr<PasskeyDialogWindow> show_passkey_notice(WebKitWebView* view, const std::string& message,
                                                         const std::optional<std::string>& informative,
                                                         const std::string& button, std::function<void()> done) {
    auto state = make_dialog(view, GTK_MESSAGE_INFO, message, informative);
    if (!state) return nullptr;
    gtk_dialog_add_button(GTK_DIALOG(state->dialog), button.c_str(), first_button);
    gtk_dialog_set_default_response(GTK_DIALOG(state->dialog), first_button);
    // Every response, whether the button, Escape or destruction along with the parent, runs `done`
    // in the same way.
    state->on_response = [done = std::move(done)](int) { done(); };
    connect_and_show(state);
    return std::make_shared<PasskeyDialogWindow>(state);
}

std::shared_ptr<PasskeyDialogWindow> show_passkey_picker(WebKitWebView* view, const std::string& title,
                                                         const std::vector<std::string>& labels,
                                                         const std::string& continue_button,
                                                         const std::string& cancel_button,
                                                         std::function<void(std::optional<std::size_t>)> done) {
    auto state = make_dialog(view, GTK_MESSAGE_QUESTION, title, std::nullopt);
    if (!state) return nullptr;
    GtkDialog* dialog = GTK_DIALOG(state->dialog);
    GtkWidget* list = gtk_combo_box_text_new();
    for (const std::string& label : labels) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list), label.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(list), 0);  // the newest
    gtk_widget_set_size_request(list, 260, 26);
    gtk_widget_set_halign(list, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(state->dialog))), list, FALSE,
                       FALSE, 0);
    gtk_dialog_add_button(dialog, cancel_button.c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* proceed = gtk_dialog_add_button(dialog, continue_button.c_str(), first_button);
    gtk_dialog_set_default_response(dialog, first_button);
    const std::size_t count = labels.size();
    // The list lives as long as the dialog, and the response comes while the dialog exists.
    state->on_response = [done = std::move(done), list, count](int response) {
        // A response other than continue, no active row (-1) or a row beyond `labels` gives
        // nullopt; for example, with 3 labels and the second row chosen, Continue gives 1.
        int selected = response == first_button ? gtk_combo_box_get_active(GTK_COMBO_BOX(list)) : -1;
        if (selected >= 0 && static_cast<std::size_t>(selected) < count)
            done(static_cast<std::size_t>(selected));
        else
            done(std::nullopt);
    };
    connect_and_show(state);
    // Return continues with the selected account, as the first button of an alert does.
    gtk_widget_grab_focus(proceed);
    return std::make_shared<PasskeyDialogWindow>(state);
}

}  // namespace vanu::platform
