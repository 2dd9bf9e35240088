// HTTP sign-in and server trust for the main window's own site: with basic_auth, the site's HTTP
// Basic challenges open a sign-in dialog; with ignore_certificate_errors, the site's certificate is
// accepted even when it is not trusted. Every other challenge, and every other window's, goes on
// without credentials.
#pragma once

#include <string>
#include <string_view>

#include "platform/window/authentication.h"

namespace vanu::auth {

// Hosts compared as ASCII letters ignoring case, all trailing dots removed from both.
bool same_host(std::string_view a, std::string_view b);

// The sign-in dialog's message and informative text.
platform::SignInTexts sign_in_texts(const std::string& host, const std::string& realm, bool failed_before);

// Every window: challenges go on without credentials (the engine never asks by itself).
void install_default_handling(platform::Window& window);

// Queued by the window builder: once the extensions are ready, installs the answers on the labelled
// window and loads `address` there.
void defer_auth_until_ready(const std::string& label, const std::string& host, const std::string& address,
                            bool basic_auth, bool ignore_certificate_errors);

}  // namespace vanu::auth
