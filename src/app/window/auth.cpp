/*
 * Answers authentication challenges and certificate failures for one labelled window, limited to
 * its configured host. defer_auth_until_ready waits for the extensions and finds the window;
 * install_auth_delegate then sets the challenge handler, optionally a certificate handler, and
 * loads the address. Each challenge either goes on without credentials or opens a sign-in dialog
 * whose answer, or whose withdrawal, completes the shared reply.
 */
#include "app/window/auth.h"

#include <memory>

#include "app/extensions/when_ready.h"
#include "platform/application/application.h"
#include "util/ascii.h"
#include "util/diagnose.h"

namespace vanu::auth {
namespace {

// Strips every trailing dot, so "example.com.." becomes "example.com"; a host made only of dots
// becomes empty.
std::string_view without_trailing_dots(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return host;
}

struct Settings {
    std::string host;
    bool basic_auth = false;
    bool ignore_certificate_errors = false;
};

void answer_auth_challenge(const std::string& label, const Settings& settings,
                           const platform::AuthenticationChallenge& challenge,
                           const std::shared_ptr<platform::AuthenticationReply>& reply) {
    // Proxy challenges, other hosts, schemes other than HTTP Basic, an empty host or basic_auth
    // off all go on without credentials.
    if (challenge.host.empty() || challenge.for_proxy || !same_host(settings.host, challenge.host) ||
        !settings.basic_auth || !challenge.http_basic) {
        reply->continue_without_credential();
        return;
    }
    platform::SignInTexts texts = sign_in_texts(challenge.host, challenge.realm, challenge.retry);
    // The dialog's callback holds a copy of the reply: entered credentials are used, and a dialog
    // closed without credentials cancels.
    auto dialog = platform::show_sign_in_dialog(platform::find_window(label), texts,
                                                [reply](std::optional<platform::SignInCredentials> credentials) {
                                                    if (credentials) {
                                                        reply->use_credential(credentials->user, credentials->password);
                                                    } else {
                                                        reply->cancel();
                                                    }
                                                });
    // A page that goes away takes its challenge with it, and the dialog goes too.
    std::weak_ptr<platform::SignInDialog> open = dialog;
    // Held weakly so the withdrawal callback does not keep the dialog alive; a dialog already gone
    // is left alone.
    reply->on_withdrawn([open] {
        if (auto d = open.lock()) d->close();
    });
}

void install_auth_delegate(platform::Window& window, const Settings& settings, const std::string& address) {
    // Needs a host, at least one of the two options and an address; otherwise nothing is installed
    // and the address is not loaded.
    if (settings.host.empty() || (!settings.basic_auth && !settings.ignore_certificate_errors) || address.empty()) {
        diagnose("Failed to configure macOS authentication handling.");
        return;
    }
    platform::set_authentication_handler(
        window, [label = window.label(), settings](const platform::AuthenticationChallenge& challenge,
                                                   const std::shared_ptr<platform::AuthenticationReply>& reply) {
            answer_auth_challenge(label, settings, challenge, reply);
        });
    if (settings.ignore_certificate_errors) {
        // Accepts an untrusted certificate only when the failing host matches the configured one
        // under same_host.
        platform::set_certificate_error_handler(
            window, [host = settings.host](const std::string& failing) { return same_host(host, failing); });
    }
    // Loaded after the handlers are set, so the first request already meets them.
    window.navigate(address);
}

}  // namespace

bool same_host(std::string_view a, std::string_view b) {
    a = without_trailing_dots(a);
    b = without_trailing_dots(b);
    // Lengths are compared after stripping: "Example.COM." and "example.com" both have 11
    // characters, then match letter by letter.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

platform::SignInTexts sign_in_texts(const std::string& host, const std::string& realm, bool failed_before) {
    platform::SignInTexts texts;
    // A retry changes the message to "Couldn't Sign In to" the host, and its informative text
    // takes the place of the realm's.
    texts.message = (failed_before ? "Couldn't Sign In to " : "Sign In to ") + host;
    if (failed_before) {
        texts.informative = "The username or password was incorrect. Try again.";
    } else if (!realm.empty()) {
        texts.informative = "Enter the username and password for " + realm + ".";
    } else {
        texts.informative = "Enter the username and password for this server.";
    }
    return texts;
}

void install_default_handling(platform::Window& window) { platform::set_authentication_handler(window, nullptr); }

void defer_auth_until_ready(const std::string& label, const std::string& host, const std::string& address,
                            bool basic_auth, bool ignore_certificate_errors) {
    Settings settings{host, basic_auth, ignore_certificate_errors};
    // Settings and address are copied into the queued task; the window is looked up only when the
    // task runs, so a window closed before then is reported.
    when_ready([label, settings, address] {
        platform::Window* window = platform::find_window(label);
        if (!window) {
            diagnose("Failed to access the macOS webview: no window " + label);
            return;
        }
        install_auth_delegate(*window, settings, address);
    });
}

}  // namespace vanu::auth
