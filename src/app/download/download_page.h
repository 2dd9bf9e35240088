// What a download needs from the window that asked for it: the page's address, the web view's
// cookies and a way to show notices in the page. Tests stand in their own.
#pragma once

#include <optional>
#include <string>

#include "platform/window/cookies.h"

namespace vanu::download {

class DownloadPage {
public:
    virtual ~DownloadPage() = default;
    // The web view's current address; none when it has none or does not answer within 500 ms.
    virtual std::optional<std::string> current_url() = 0;
    // The web view's cookie store.
    virtual platform::CookieSource& cookies() = 0;
    // Queues script text into the page's top frame. A page that cannot take it prints one
    // "[Vanu] Failed to show toast: " line; nothing comes back.
    virtual void run_script(std::string source) = 0;
};

// The window with this label, looked up on the main thread at every use, so a window closed during
// a download only loses its notices and cookies. Callable from any thread but the main thread.
class WindowPage final : public DownloadPage {
public:
    explicit WindowPage(std::string label);

    std::optional<std::string> current_url() override;
    platform::CookieSource& cookies() override { return cookies_; }
    void run_script(std::string source) override;

private:
    std::string label_;
    platform::WebViewCookies cookies_;
};

}  // namespace vanu::download
