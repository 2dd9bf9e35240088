/*
 * Answers a web view's HTTP authentication and TLS certificate errors through handlers set per
 * window, and shows a sign-in dialog that holds every other window while it is open. Handlers live
 * on the view as owned object data and the signal is connected on the first call only, so a later
 * call just replaces the handler the connected callback looks up. Each authentication request is
 * wrapped in a shared State that sends at most one answer: credentials, none, or cancel; a reply
 * dropped unanswered goes on without credentials. The sign-in dialog calls its callback at most
 * once, whether from a button or from its destruction, and the last sign-in to close restores the
 * other windows.
 */
#include "platform/window/authentication.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/window.h"
#include "platform/window/window_owner.h"

#include "util/text_controls.h"

namespace vanu::platform {
namespace {

constexpr const char* auth_handler_key = "vanu-auth-handler";
constexpr const char* tls_handler_key = "vanu-tls-handler";
constexpr const char* tls_accepted_key = "vanu-tls-accepted";
// The sign-in button's response id, a positive number kept apart from GTK's negative predefined
// responses such as GTK_RESPONSE_CANCEL.
constexpr int sign_in_response = 1000;

// Setting the key again frees the previous value through the destroy notify, and the object's
// finalization frees the last one, so replacing a handler leaks nothing.
template <class T>
void set_owned(GObject* object, const char* key, T* value) {
    g_object_set_data_full(
        object, key, value, +[](gpointer data) { delete static_cast<T*>(data); });
}

// The sign-in holds the whole program, while a dialog's modal hold reaches only its own window's
// group: the other windows take no input until it is answered. Counted, as two sign-ins can overlap.
int sign_ins_open = 0;
// Kept by label, not by pointer, so a window closed while held is looked up again and skipped on
// release.
struct HeldWindow {
    std::string label;
    // Where its keys went: an insensitive window loses its focus, and gets it back from here.
    GtkWidget* focus = nullptr;
};
// A list: each entry's focus is a weak pointer, whose address must not move.
std::list<HeldWindow> held_windows;

void hold_other_windows(GtkWindow* parent) {
    // Only the first open sign-in holds windows; overlapping ones only raise the count.
    if (sign_ins_open++ > 0) return;
    WindowOwner* app = window_owner();
    if (!app) return;
    for (Window* window : app->windows()) {
        GtkWindow* gtk_window = window->gtk_window();
        // The parent, windows without a GTK window, and windows already insensitive are skipped,
        // so release never enables a window that something else disabled.
        if (!gtk_window || gtk_window == parent || !gtk_widget_get_sensitive(GTK_WIDGET(gtk_window))) continue;
        HeldWindow& held = held_windows.emplace_back(HeldWindow{window->label(), gtk_window_get_focus(gtk_window)});
        // The weak pointer turns held.focus to null if that widget is destroyed meanwhile, which
        // is why the entry's address must stay put.
        if (held.focus) g_object_add_weak_pointer(G_OBJECT(held.focus), reinterpret_cast<gpointer*>(&held.focus));
        gtk_widget_set_sensitive(GTK_WIDGET(gtk_window), FALSE);
    }
}

void release_other_windows() {
    // A count already at zero is left alone; only the release that brings it to zero restores
    // windows.
    if (sign_ins_open == 0 || --sign_ins_open > 0) return;
    for (HeldWindow& held : held_windows) {
        Window* window = find_window(held.label);
        if (window && window->gtk_window()) {
            gtk_widget_set_sensitive(GTK_WIDGET(window->gtk_window()), TRUE);
            if (held.focus) gtk_widget_grab_focus(held.focus);
        }
        // Every entry's weak pointer is removed, even for windows that have gone, before clear()
        // frees the addresses it would write to.
        if (held.focus) g_object_remove_weak_pointer(G_OBJECT(held.focus), reinterpret_cast<gpointer*>(&held.focus));
    }
    held_windows.clear();
}

}  // namespace

// Holds its own reference on the request until the one answer is given or the request is
// withdrawn.
struct AuthenticationReply::State {
    WebKitAuthenticationRequest* request = nullptr;  // null once answered
    std::function<void()> withdrawn;
    gulong cancelled_handler = 0;

    explicit State(WebKitAuthenticationRequest* r) : request(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(r))) {}
    ~State() { release(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Takes the request for its one answer; null when it was answered or withdrawn.
    WebKitAuthenticationRequest* take() {
        WebKitAuthenticationRequest* r = request;
        request = nullptr;
        // Disconnecting "cancelled" here keeps a withdrawal from reaching a request that was
        // already answered.
        if (r && cancelled_handler) g_signal_handler_disconnect(r, cancelled_handler);
        cancelled_handler = 0;
        return r;
    }
    // Answers without a credential if nothing was answered yet, then drops the reference; the
    // destructor relies on it.
    void release() {
        if (WebKitAuthenticationRequest* r = take()) {
            webkit_authentication_request_authenticate(r, nullptr);
            g_object_unref(r);
        }
    }
};

// A reply destroyed without an answer lets the request go on without credentials.
AuthenticationReply::~AuthenticationReply() { state_->release(); }

void AuthenticationReply::use_credential(const std::string& user, const std::string& password) {
    WebKitAuthenticationRequest* r = state_->take();
    if (!r) return;
    WebKitCredential* credential =
        webkit_credential_new(user.c_str(), password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(r, credential);
    webkit_credential_free(credential);
    g_object_unref(r);
}

void AuthenticationReply::continue_without_credential() { state_->release(); }

void AuthenticationReply::cancel() {
    WebKitAuthenticationRequest* r = state_->take();
    if (!r) return;
    webkit_authentication_request_cancel(r);
    g_object_unref(r);
}

// Only while unanswered; a second call replaces the callback but keeps the one connection.
void AuthenticationReply::on_withdrawn(std::function<void()> withdrawn) {
    if (!state_->request) return;
    state_->withdrawn = std::move(withdrawn);
    if (state_->cancelled_handler) return;
    // The state outlives the connection: it disconnects before it goes.
    state_->cancelled_handler =
        g_signal_connect(state_->request, "cancelled", G_CALLBACK(+[](WebKitAuthenticationRequest*, gpointer data) {
                             auto* state = static_cast<State*>(data);
                             // A withdrawn request is taken without being answered, and
                             // std::exchange makes the callback run at most once.
                             WebKitAuthenticationRequest* r = state->take();
                             if (r) g_object_unref(r);
                             if (auto then = std::exchange(state->withdrawn, nullptr)) then();
                         }),
                         state_.get());
}

// The connected callback looks up the handler from the view's data on every request, so the latest
// handler set is the one used.
void set_authentication_handler(Window& window, AuthenticationHandler handler) {
    WebKitWebView* view = window.web_view();
    if (!view) return;
    bool connected = g_object_get_data(G_OBJECT(view), auth_handler_key) != nullptr;
    set_owned(G_OBJECT(view), auth_handler_key, new AuthenticationHandler(std::move(handler)));
    if (connected) return;
    g_signal_connect(
        view, "authenticate",
        G_CALLBACK(+[](WebKitWebView* v, WebKitAuthenticationRequest* request, gpointer) -> gboolean {
            auto* answer = static_cast<AuthenticationHandler*>(g_object_get_data(G_OBJECT(v), auth_handler_key));
            // The reply is made before the handler check, so when there is no handler its
            // destruction on return lets the request go on without credentials.
            auto reply = std::make_shared<AuthenticationReply>(std::make_shared<AuthenticationReply::State>(request));
            if (!answer || !*answer) return TRUE;  // the reply goes on without credentials
            AuthenticationChallenge challenge;
            const char* host = webkit_authentication_request_get_host(request);
            const char* realm = webkit_authentication_request_get_realm(request);
            challenge.host = host ? host : "";
            // The realm is the server's text, shown in the dialog's message and title.
            challenge.realm = text::remove_controls_and_bidi_marks(realm ? realm : "");
            challenge.http_basic =
                webkit_authentication_request_get_scheme(request) == WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC;
            challenge.for_proxy = webkit_authentication_request_is_for_proxy(request);
            challenge.retry = webkit_authentication_request_is_retry(request);
            (*answer)(challenge, std::move(reply));
            // TRUE marks the request as handled here, which keeps WebKit's default handling from
            // running.
            return TRUE;
        }),
        nullptr);
}

// The handler gets the failing host; when it returns true, the certificate is allowed for that
// host and the page is loaded again.
void set_certificate_error_handler(Window& window, std::function<bool(const std::string&)> handler) {
    WebKitWebView* view = window.web_view();
    if (!view) return;
    bool connected = g_object_get_data(G_OBJECT(view), tls_handler_key) != nullptr;
    set_owned(G_OBJECT(view), tls_handler_key, new std::function<bool(const std::string&)>(std::move(handler)));
    if (connected) return;
    // The set of accepted hosts is made with the one connection, so it survives handler
    // replacements.
    set_owned(G_OBJECT(view), tls_accepted_key, new std::set<std::string>());
    g_signal_connect(
        view, "load-failed-with-tls-errors",
        G_CALLBACK(+[](WebKitWebView* v, gchar* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                       gpointer) -> gboolean {
            auto* decide =
                static_cast<std::function<bool(const std::string&)>*>(g_object_get_data(G_OBJECT(v), tls_handler_key));
            auto* accepted = static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(v), tls_accepted_key));
            // FALSE lets the engine show its normal error for the failed load.
            if (!decide || !*decide || !accepted || !failing_uri || !certificate) return FALSE;
            g_autoptr(GUri) uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
            const char* host = uri ? g_uri_get_host(uri) : nullptr;  // an IPv6 literal comes without brackets
            if (!host || !*host) return FALSE;
            // Accepted before and failing again: the engine did not take the allowance, and loading
            // again would only fail again.
            if (accepted->count(host)) return FALSE;
            if (!(*decide)(host)) return FALSE;
            // Hosts are remembered per view: once a host was accepted, its next TLS failure
            // returns FALSE without asking the handler.
            accepted->insert(host);
            // The allowance is stored on the web context, so every view using that context gets
            // it.
            webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(v), certificate, host);
            webkit_web_view_load_uri(v, failing_uri);
            return TRUE;
        }),
        nullptr);
}

// `done` is cleared as it is called, so a response followed by destruction answers only once.
struct SignInDialog::State {
    GtkWidget* dialog = nullptr;  // null once destroyed
    GtkWidget* user = nullptr;
    GtkWidget* password = nullptr;
    std::function<void(std::optional<SignInCredentials>)> done;

    void finish(std::optional<SignInCredentials> answer) {
        if (auto callback = std::exchange(done, nullptr)) callback(std::move(answer));
    }
};

void SignInDialog::close() {
    // Sends a cancel response, which finishes with no credentials and destroys the dialog; nothing
    // happens once the dialog is gone.
    if (state_->dialog) gtk_dialog_response(GTK_DIALOG(state_->dialog), GTK_RESPONSE_CANCEL);
}

std::shared_ptr<SignInDialog> show_sign_in_dialog(Window* window, const SignInTexts& texts,
                                                  std::function<void(std::optional<SignInCredentials>)> done) {
    GtkWindow* parent = window ? window->gtk_window() : nullptr;
    auto state = std::make_shared<SignInDialog::State>();
    state->done = std::move(done);
    // With DESTROY_WITH_PARENT, closing the parent destroys the dialog, which runs the "destroy"
    // handler below and finishes with no credentials.
    auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    state->dialog =
        gtk_message_dialog_new(parent, flags, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", texts.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(state->dialog), "%s", texts.informative.c_str());
    // Modal to the whole application: the sign-in is the program's, not one page's (see
    // hold_other_windows).
    gtk_window_set_modal(GTK_WINDOW(state->dialog), TRUE);
    gtk_window_set_title(GTK_WINDOW(state->dialog), texts.message.c_str());

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    gtk_widget_set_size_request(grid, 320, 70);
    state->user = gtk_entry_new();
    state->password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(state->password), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(state->password), GTK_INPUT_PURPOSE_PASSWORD);
    // Enter in either field activates the default response, the sign-in button.
    gtk_entry_set_activates_default(GTK_ENTRY(state->password), TRUE);
    gtk_entry_set_activates_default(GTK_ENTRY(state->user), TRUE);
    int row = 0;
    for (auto [text, entry] :
         {std::pair{texts.user_label.c_str(), state->user}, std::pair{texts.password_label.c_str(), state->password}}) {
        GtkWidget* label = gtk_label_new(text);
        gtk_label_set_xalign(GTK_LABEL(label), 1.0F);
        gtk_widget_set_size_request(label, 72, -1);
        gtk_widget_set_size_request(entry, 216, 28);
        gtk_widget_set_hexpand(entry, TRUE);
        gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
        ++row;
    }
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(state->dialog));
    gtk_box_pack_start(GTK_BOX(area), grid, FALSE, FALSE, 0);
    gtk_dialog_add_button(GTK_DIALOG(state->dialog), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(state->dialog), texts.sign_in.c_str(), sign_in_response);
    gtk_dialog_set_default_response(GTK_DIALOG(state->dialog), sign_in_response);

    // A heap copy of the shared pointer keeps the State alive as long as the dialog's signals;
    // only the "destroy" connection frees it, and both handlers share it.
    auto* held = new std::shared_ptr<SignInDialog::State>(state);
    g_signal_connect_data(state->dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto& s = *static_cast<std::shared_ptr<SignInDialog::State>*>(data);
                              if (response == sign_in_response) {
                                  // The texts are copied into the credentials before the dialog
                                  // and its entries are destroyed.
                                  s->finish(SignInCredentials{gtk_entry_get_text(GTK_ENTRY(s->user)),
                                                              gtk_entry_get_text(GTK_ENTRY(s->password))});
                              } else {
                                  s->finish(std::nullopt);
                              }
                              // Destroying runs the "destroy" handler, whose finish is then a
                              // no-op because `done` was already used.
                              gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          held, nullptr, GConnectFlags(0));
    g_signal_connect_data(
        state->dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto& s = *static_cast<std::shared_ptr<SignInDialog::State>*>(data);
            s->dialog = nullptr;
            // Releasing in "destroy" covers every way the dialog ends, so each hold taken below is
            // released exactly once.
            release_other_windows();
            s->finish(std::nullopt);
        }),
        held, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<SignInDialog::State>*>(data); },
        GConnectFlags(0));
    // Windows are held only after both handlers are connected, so any later destruction releases
    // them.
    hold_other_windows(parent);
    gtk_widget_show_all(state->dialog);
    gtk_widget_grab_focus(state->user);
    gtk_window_present(GTK_WINDOW(state->dialog));
    // The handle shares the State, so close() stays harmless after the dialog is gone.
    return std::make_shared<SignInDialog>(state);
}

}  // namespace vanu::platform
