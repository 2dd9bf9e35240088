// The web view's authentication challenges (HTTP sign-in) and certificate failures, answered by the
// application, and the native sign-in dialog.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/window/window.h"

namespace vanu::platform {

struct AuthenticationChallenge {
    std::string host;
    std::string realm;        // "" when the server named none
    bool http_basic = false;  // the server asks for HTTP Basic credentials
    bool for_proxy = false;
    bool retry = false;  // the credentials given before were refused
};

// The answer to one challenge; the first answer counts. Dropped unanswered, it goes on without
// credentials.
class AuthenticationReply {
public:
    struct State;
    explicit AuthenticationReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~AuthenticationReply();
    AuthenticationReply(const AuthenticationReply&) = delete;
    AuthenticationReply& operator=(const AuthenticationReply&) = delete;

    // Credentials kept for this session only.
    void use_credential(const std::string& user, const std::string& password);
    // The request goes on without credentials: the page shows what the server answers.
    void continue_without_credential();
    // The challenge ends; the load fails.
    void cancel();
    // Runs when the engine withdraws the challenge before it was answered (the page went away).
    void on_withdrawn(std::function<void()> withdrawn);

private:
    std::shared_ptr<State> state_;
};

using AuthenticationHandler = std::function<void(const AuthenticationChallenge&, std::shared_ptr<AuthenticationReply>)>;

// Sets who answers the window's challenges. Without a handler every challenge goes on without
// credentials: the engine never asks the user itself. Main thread only.
void set_authentication_handler(Window& window, AuthenticationHandler handler);

// Sets who decides on a page whose certificate is not trusted: given the host of the failing
// address, true accepts that certificate for that host for the rest of the session and loads the
// address again. Without a handler, or on false, the load fails. A certificate accepted once that
// fails again is not accepted a second time. Main thread only.
void set_certificate_error_handler(Window& window, std::function<bool(const std::string& host)> handler);

struct SignInTexts {
    std::string message;
    std::string informative;
    std::string user_label = "Username:";
    std::string password_label = "Password:";
    std::string sign_in = "Sign In";
    std::string cancel = "Cancel";
};

struct SignInCredentials {
    std::string user;
    std::string password;
};

// An open sign-in dialog; closing it answers as cancelled.
class SignInDialog {
public:
    struct State;
    explicit SignInDialog(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void close();

private:
    std::shared_ptr<State> state_;
};

// A dialog modal to the whole application (over `window` when there is one), the user-name field
// focused. `done` gets the two fields when the sign-in button closed it, else none; it runs once.
std::shared_ptr<SignInDialog> show_sign_in_dialog(Window* window, const SignInTexts& texts,
                                                  std::function<void(std::optional<SignInCredentials>)> done);

}  // namespace vanu::platform
