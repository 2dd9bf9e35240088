// A page the notification tests drive from outside: it runs the scripts the test hands it (fetched
// from its own loopback server) and posts back what it saw, so the program stays a black box.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_process.h"
#include "http_server.h"

namespace vanu::test::notifications {

using namespace std::chrono_literals;

class ScriptedPage {
public:
    ScriptedPage() {
        server_.page("/", page_html());
        server_.page("/other", page_html());
        server_.route("/script", [this](const HttpRequest&) {
            HttpResponse response;
            response.content_type = "text/plain";
            std::lock_guard lock(mutex_);
            if (!scripts_.empty()) {
                response.body = scripts_.front();
                scripts_.pop_front();
            }
            return response;
        });
        server_.route("/report", [](const HttpRequest&) {
            HttpResponse response;
            response.content_type = "text/plain";
            return response;
        });
    }

    std::string url(const std::string& path = "/") const { return server_.url(path); }
    HttpServer& server() { return server_; }

    // Runs the script in the page as the body of an async function; `report(name, value)` is there.
    void run(const std::string& script) {
        std::lock_guard lock(mutex_);
        scripts_.push_back(script);
    }

    // The next report called `name` not handed out yet.
    std::optional<nlohmann::json> next(const std::string& name, std::chrono::milliseconds limit = 15s) {
        std::optional<nlohmann::json> found;
        wait_until(
            [&] {
                found = take(name);
                return found.has_value();
            },
            limit);
        return found;
    }

    // Whether a report called `name` arrives within `limit` (one that does is handed out).
    bool arrives(const std::string& name, std::chrono::milliseconds limit) { return next(name, limit).has_value(); }

    // Runs the script and waits for its "done" report (or the error it threw).
    std::optional<nlohmann::json> call(const std::string& script, std::chrono::milliseconds limit = 15s) {
        run("report('done', await (async () => {" + script + "})());");
        return next("done", limit);
    }

private:
    static std::string page_html() {
        return R"(<!doctype html><html><head><title>notifications</title></head><body><p>page</p><script>
window.report = (name, value) => fetch('/report?name=' + encodeURIComponent(name), {
  method: 'POST', cache: 'no-store', body: JSON.stringify(value === undefined ? null : value)});
(async () => {
  await new Promise(resolve => addEventListener('load', resolve, {once: true}));
  report('ready', location.pathname);
  for (;;) {
    let script = '';
    try { script = await (await fetch('/script', {cache: 'no-store'})).text(); } catch (e) {}
    if (!script) { await new Promise(resolve => setTimeout(resolve, 40)); continue; }
    try { await (0, eval)('(async () => {' + script + '\n})()'); }
    catch (e) { report('done', {thrown: String(e && e.message || e)}); }
  }
})();
</script></body></html>)";
    }

    std::optional<nlohmann::json> take(const std::string& name) {
        std::size_t seen = 0;
        for (const HttpRequest& request : server_.requests_for("/report")) {
            if (request.param("name") != name) continue;
            if (seen++ < handed_out_[name]) continue;
            ++handed_out_[name];
            return nlohmann::json::parse(request.body, nullptr, false);
        }
        return std::nullopt;
    }

    HttpServer server_;
    std::mutex mutex_;
    std::deque<std::string> scripts_;
    std::map<std::string, std::size_t> handed_out_;
};

// The program's window as the window manager sees it.
inline std::optional<std::string> app_window(AppProcess& app) {
    auto windows = app.visible_windows();
    if (windows.empty()) return std::nullopt;
    return windows.front();
}

inline bool is_active_window(const std::string& window) {
    return run_command("xdotool getactivewindow 2>/dev/null") == window + "\n";
}

}  // namespace vanu::test::notifications
