/*
 * Implements the cookie reads declared in the header. A worker thread posts a task to the main
 * thread, which finds the web view through the shared ViewFinder, asks its cookie manager
 * asynchronously and fills a shared PendingRead. The worker waits on that record's condition
 * variable for at most limit_. The finder and the record are held by shared_ptr, so the posted
 * task and the store's callback can outlive the call that made them. Any failure along the way
 * finishes the record with nullopt.
 */
#include "platform/window/cookies.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <mutex>

#include "platform/base/main_thread.h"
#include "platform/window/window_owner.h"

namespace vanu::platform {

// Holds either a window label or a weak reference to one view; when a label is set, find() uses it
// and ignores the weak reference.
struct WebViewCookies::ViewFinder {
    std::optional<std::string> label;
    GWeakRef view;

    // Copying is deleted so each GWeakRef is initialised and cleared exactly once.
    ViewFinder() { g_weak_ref_init(&view, nullptr); }
    ~ViewFinder() { g_weak_ref_clear(&view); }
    ViewFinder(const ViewFinder&) = delete;
    ViewFinder& operator=(const ViewFinder&) = delete;

    // Main thread only. The returned view carries a reference the caller drops.
    WebKitWebView* find() {
        // A labelled finder looks the window up on every call, so a closed window gives null. The
        // view found is referenced here so the caller's g_autoptr can drop it.
        if (label) {
            Window* window = find_window(*label);
            WebKitWebView* found = window ? window->web_view() : nullptr;
            return found ? WEBKIT_WEB_VIEW(g_object_ref(found)) : nullptr;
        }
        // g_weak_ref_get already returns a strong reference, or null once the view is gone, which
        // matches the ownership of the label branch.
        gpointer held = g_weak_ref_get(&view);
        return held ? WEBKIT_WEB_VIEW(held) : nullptr;
    }
};

namespace {

// One read in flight: the worker waits on it, the main thread fills it. Shared, because the store
// may answer after the worker has stopped waiting.
struct PendingRead {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::vector<Cookie>> cookies;

    // Only the first call stores a result; later calls return untouched, so done and cookies
    // change together under the mutex. notify_all wakes the waiting worker.
    void finish(std::optional<std::vector<Cookie>> result) {
        std::lock_guard lock(mutex);
        if (done) return;
        cookies = std::move(result);
        done = true;
        answered.notify_all();
    }
};

// Null strings stay empty, and a cookie without an expiry leaves expires absent, as a session
// cookie. The list itself is freed by the caller's g_autolist.
std::vector<Cookie> to_cookies(GList* list) {
    std::vector<Cookie> out;
    for (GList* item = list; item; item = item->next) {
        auto* soup = static_cast<SoupCookie*>(item->data);
        Cookie cookie;
        if (const char* v = soup_cookie_get_name(soup)) cookie.name = v;
        if (const char* v = soup_cookie_get_value(soup)) cookie.value = v;
        if (const char* v = soup_cookie_get_domain(soup)) cookie.domain = v;
        if (const char* v = soup_cookie_get_path(soup)) cookie.path = v;
        cookie.secure = soup_cookie_get_secure(soup);
        if (GDateTime* expires = soup_cookie_get_expires(soup)) cookie.expires = g_date_time_to_unix(expires);
        out.push_back(std::move(cookie));
    }
    return out;
}

void on_cookies(GObject* source, GAsyncResult* result, gpointer data, bool all) {
    // Takes back ownership of the heap shared_ptr passed as user data, so it is freed on every
    // path out of this function.
    std::unique_ptr<std::shared_ptr<PendingRead>> pending(static_cast<std::shared_ptr<PendingRead>*>(data));
    g_autoptr(GError) error = nullptr;
    auto* manager = WEBKIT_COOKIE_MANAGER(source);
    g_autolist(SoupCookie) list = all ? webkit_cookie_manager_get_all_cookies_finish(manager, result, &error)
                                      : webkit_cookie_manager_get_cookies_finish(manager, result, &error);
    // An error finishes with nullopt rather than an empty list, so callers can tell a failed read
    // from an empty store.
    if (error) {
        (*pending)->finish(std::nullopt);
        return;
    }
    (*pending)->finish(to_cookies(list));
}

}  // namespace

WebViewCookies::WebViewCookies(std::shared_ptr<ViewFinder> finder, std::chrono::milliseconds limit)
    : finder_(std::move(finder)), limit_(limit) {}

WebViewCookies WebViewCookies::for_window(std::string label, std::chrono::milliseconds limit) {
    auto finder = std::make_shared<ViewFinder>();
    finder->label = std::move(label);
    return WebViewCookies(std::move(finder), limit);
}

WebViewCookies::WebViewCookies(WebKitWebView* web_view, std::chrono::milliseconds limit)
    : finder_(std::make_shared<ViewFinder>()), limit_(limit) {
    g_weak_ref_set(&finder_->view, web_view);
}

WebViewCookies::~WebViewCookies() = default;
WebViewCookies::WebViewCookies(WebViewCookies&&) noexcept = default;

std::optional<std::vector<Cookie>> WebViewCookies::all_cookies() { return read(std::nullopt); }

std::optional<std::vector<Cookie>> WebViewCookies::cookies_for_url(const std::string& url) { return read(url); }

std::optional<std::vector<Cookie>> WebViewCookies::read(std::optional<std::string> url) {
    // The store answers through the main loop; waiting for it here would wait forever.
    if (is_main_thread()) return std::nullopt;
    // Shared by the worker, the posted task and the store's callback; after a timeout the worker
    // has returned, and a late finish still writes into a live record.
    auto pending = std::make_shared<PendingRead>();
    // The finder is captured by copy, so the task still has it if this object is moved from or
    // destroyed before the task runs.
    post_to_main_thread([finder = finder_, pending, url = std::move(url)] {
        g_autoptr(WebKitWebView) view = finder->find();
        if (!view) {
            pending->finish(std::nullopt);
            return;
        }
        WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
        WebKitCookieManager* manager = data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
        if (!manager) {
            pending->finish(std::nullopt);
            return;
        }
        // The C callback can only carry a raw pointer, so a heap copy of the shared_ptr keeps the
        // record alive until on_cookies deletes it.
        auto* carried = new std::shared_ptr<PendingRead>(pending);
        if (url) {
            webkit_cookie_manager_get_cookies(
                manager, url->c_str(), nullptr,
                [](GObject* s, GAsyncResult* r, gpointer d) { on_cookies(s, r, d, false); }, carried);
        } else {
            webkit_cookie_manager_get_all_cookies(
                manager, nullptr, [](GObject* s, GAsyncResult* r, gpointer d) { on_cookies(s, r, d, true); }, carried);
        }
    });
    std::unique_lock lock(pending->mutex);
    // The predicate covers a finish that came before the wait began and spurious wakeups. On
    // timeout (five seconds by default) the record is left to the late answer.
    if (!pending->answered.wait_for(lock, limit_, [&] { return pending->done; })) return std::nullopt;
    // done stays true, so a finish arriving later does nothing to the moved-out value.
    return std::move(pending->cookies);
}

}  // namespace vanu::platform
