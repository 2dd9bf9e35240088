// Reading a web view's cookies from a worker thread: the cookie store answers on the main thread,
// and the worker waits for that answer with a bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vanu::platform {

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // as the store keeps it, possibly with a leading "."
    std::string path;    // "" when the cookie has none
    bool secure = false;
    std::optional<std::int64_t> expires;  // Unix seconds; absent for a session cookie
};

// A cookie store the download code reads. Either answer is nullopt when the store cannot be read
// (no web view any more, no answer in time); an empty list means the store holds none.
class CookieSource {
public:
    virtual ~CookieSource() = default;
    // Every cookie of the store, in the store's order.
    virtual std::optional<std::vector<Cookie>> all_cookies() = 0;
    // The cookies the store would send with a request to `url`, in the store's order.
    virtual std::optional<std::vector<Cookie>> cookies_for_url(const std::string& url) = 0;
};

// The cookies of a web view's website data manager. Reads are made on the main thread; the calling
// thread (never the main thread: it would wait on itself, so there the answer is nullopt) waits at
// most `limit` for the store's answer.
class WebViewCookies final : public CookieSource {
public:
    // The web view of the window labelled `label`, looked up again at every read, so a window that
    // has gone away gives nullopt rather than a stale pointer.
    static WebViewCookies for_window(std::string label, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // A given web view, held weakly. Main thread only.
    explicit WebViewCookies(WebKitWebView* web_view, std::chrono::milliseconds limit = std::chrono::seconds(5));
    ~WebViewCookies() override;
    WebViewCookies(WebViewCookies&&) noexcept;
    WebViewCookies(const WebViewCookies&) = delete;
    WebViewCookies& operator=(const WebViewCookies&) = delete;

    std::optional<std::vector<Cookie>> all_cookies() override;
    std::optional<std::vector<Cookie>> cookies_for_url(const std::string& url) override;

private:
    struct ViewFinder;
    WebViewCookies(std::shared_ptr<ViewFinder> finder, std::chrono::milliseconds limit);
    std::optional<std::vector<Cookie>> read(std::optional<std::string> url);

    std::shared_ptr<ViewFinder> finder_;
    std::chrono::milliseconds limit_;
};

}  // namespace vanu::platform
