// The native dialogs of a passkey ceremony (the presence confirmation, the account picker and the
// notices), each modal to the window of the web view that asked, and the facts about that window
// the request flow checks. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vanu::platform {

// A web view held without keeping it alive.
class WeakWebView {
public:
    explicit WeakWebView(WebKitWebView* view);
    ~WeakWebView();
    WeakWebView(const WeakWebView&) = delete;
    WeakWebView& operator=(const WeakWebView&) = delete;

    // The view while it lives, else null. No reference is taken.
    WebKitWebView* get() const;

private:
    struct Ref;
    std::unique_ptr<Ref> ref_;
};

// The view sits in a window; that window is the active one.
bool web_view_has_window(WebKitWebView* view);
bool web_view_window_is_active(WebKitWebView* view);

// A shown dialog. Its completion runs once: on a button, on Escape or the close button, when the
// window it belongs to is destroyed, or when it is ended.
class PasskeyDialogWindow {
public:
    struct State;
    explicit PasskeyDialogWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Closes it as cancelled (the completion runs now). Nothing happens once it has closed.
    void end();
    bool is_open() const;
    // Its window is neither shown nor minimized, or gone.
    bool parent_gone() const;

private:
    std::shared_ptr<State> state_;
};

enum class ConfirmationResult { Confirmed, Declined, Closed };

// The reason as the message, the cancel and confirm buttons. The confirm button takes a moment to
// become active, so a key the user was already typing into the page cannot confirm.
std::shared_ptr<PasskeyDialogWindow> show_passkey_confirmation(WebKitWebView* view, const std::string& reason,
                                                               const std::string& confirm_button,
                                                               const std::string& cancel_button,
                                                               std::function<void(ConfirmationResult)> done);

std::shared_ptr<PasskeyDialogWindow> show_passkey_notice(WebKitWebView* view, const std::string& message,
                                                         const std::optional<std::string>& informative,
                                                         const std::string& button, std::function<void()> done);

// A list of the labels, the first selected. `done` gets the selected index when the continue button
// closed it, else none.
std::shared_ptr<PasskeyDialogWindow> show_passkey_picker(WebKitWebView* view, const std::string& title,
                                                         const std::vector<std::string>& labels,
                                                         const std::string& continue_button,
                                                         const std::string& cancel_button,
                                                         std::function<void(std::optional<std::size_t>)> done);

}  // namespace vanu::platform
