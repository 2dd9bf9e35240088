// Shared pieces of the page-script tests: the fixture sites, the pages' reports, a recording
// system browser, and real input to the program's window.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_process.h"
#include "http_server.h"

namespace vanu::test::page_scripts {

using namespace std::chrono_literals;

// Reads a fixture file from the source tree on every call. VANU_SOURCE_DIR must be defined
// wherever this header is compiled.
inline std::string fixture(const std::string& name) {
    return read_file(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/scripts/" + name);
}

// Percent-encodes every byte except letters, digits and "-_.~". It works byte by byte, so a
// multibyte UTF-8 character becomes several escapes: "a b" gives "a%20b", and "é" (bytes C3 A9)
// gives "%C3%A9".
inline std::string url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char byte : text) {
        // The cast keeps bytes above 127 non-negative. std::isalnum needs that, and it keeps the
        // shifted and masked values below in the range 0 to 15.
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: '/' (0x2F) becomes "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A loopback site serving the fixture pages, a few destinations, and the pages' reports.
class FixtureSite {
public:
    // The five pages are read once here, while the routes below read their fixture on each
    // request. /style.html adds a policy header that forbids all styles. /report answers with an
    // empty text/plain body, because the reports are read from the recorded requests, not from any
    // response.
    explicit FixtureSite(const std::string& address) : server_(address) {
        for (const char* page : {"link.html", "frame_host.html", "keys.html", "names.html", "foundation.html"})
            server_.page(std::string("/") + page, fixture(page));
        server_.route("/report.js", [](const HttpRequest&) {
            HttpResponse response;
            response.content_type = "text/javascript";
            response.body = fixture("report.js");
            return response;
        });
        server_.route("/style.html", [](const HttpRequest&) {
            HttpResponse response;
            response.body = fixture("style.html");
            response.headers.push_back({"Content-Security-Policy", "style-src 'none'"});
            return response;
        });
        server_.route("/report", [](const HttpRequest&) {
            HttpResponse response;
            response.content_type = "text/plain";
            return response;
        });
        // Both destinations share one stub page, so they can be told apart only by path, for
        // example through count().
        for (const char* path : {"/dest", "/login"})
            server_.page(path, "<!doctype html><title>destination</title><p>destination</p>");
    }

    HttpServer& server() { return server_; }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::size_t count(const std::string& path) const { return server_.count(path); }

    // The next report called `name` that this reader has not handed out yet, its value parsed as
    // JSON when it is JSON.
    std::optional<nlohmann::json> next_report(const std::string& name, std::chrono::milliseconds limit = 15s) {
        std::optional<nlohmann::json> found;
        // Polls the recorded /report requests in arrival order until there is one more report of
        // this name than this reader has handed out. If none arrives within `limit`, `found` is
        // never set and the result is empty.
        wait_until(
            [&] {
                std::size_t seen = 0;
                for (const HttpRequest& request : server_.requests_for("/report")) {
                    if (request.param("name") != name) continue;
                    // handed_out_[name] starts at 0 on first use. With three "x" reports and a
                    // count of 1, the first is skipped, the second is returned, and the count
                    // becomes 2.
                    if (seen++ < handed_out_[name]) continue;
                    ++handed_out_[name];
                    std::string value = request.param("value");
                    // Parsing without exceptions gives a discarded value on bad input. So a plain
                    // value such as hello comes back as the JSON string "hello", while 42 comes
                    // back as the number 42.
                    found = nlohmann::json::parse(value, nullptr, false);
                    if (found->is_discarded()) found = value;
                    return true;
                }
                return false;
            },
            limit);
        return found;
    }

    // Skips every report called `name` made so far.
    void skip_reports(const std::string& name) {
        // Sets the count to the number of such reports recorded so far, so the next next_report
        // call waits for a report made after this call.
        std::size_t seen = 0;
        for (const HttpRequest& request : server_.requests_for("/report"))
            if (request.param("name") == name) ++seen;
        handed_out_[name] = seen;
    }

private:
    HttpServer server_;
    // For each report name, how many of its reports have been handed out. next_report and
    // skip_reports share it.
    std::map<std::string, std::size_t> handed_out_;
};

// A system browser and mail application for the program's home: a desktop entry that takes
// http, https, mailto and tel and only writes each address it is given to a file.
class RecordingBrowser {
public:
    // Writes a shell script that appends its first argument to the log as one line, and makes it
    // executable. A desktop entry passes the address to that script through %u. mimeapps.list then
    // makes the entry the default for all four schemes, so each address the program opens
    // externally ends up in the log.
    explicit RecordingBrowser(const std::string& home) : log_(home + "/opened-in-browser.txt") {
        std::string script = home + "/record-address.sh";
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_ + "'\n");
        chmod(script.c_str(), 0755);
        write_file(home + "/.local/share/applications/vanu-recorder.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" + script +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                       "x-scheme-handler/tel;\n");
        std::string defaults = "[Default Applications]\n";
        for (const char* scheme : {"http", "https", "mailto", "tel"})
            defaults += std::string("x-scheme-handler/") + scheme + "=vanu-recorder.desktop\n";
        write_file(home + "/.config/mimeapps.list", defaults);
    }

    // Splits the log into lines, skipping empty ones and keeping a last line that has no newline:
    // "a\n\nb" gives {"a", "b"}.
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        std::string text = read_file(log_);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // Rereads the whole log on each poll and needs an exact line match, so an address recorded
    // with another encoding or trailing slash does not count.
    bool wait_opened(const std::string& address, std::chrono::milliseconds limit = 10s) const {
        return wait_until(
            [&] {
                for (const std::string& line : opened())
                    if (line == address) return true;
                return false;
            },
            limit);
    }

private:
    std::string log_;
};

// Real keyboard and mouse input (XTEST) to the program's window.
class Desktop {
public:
    // Holds a reference, so the AppProcess must outlive this Desktop.
    explicit Desktop(AppProcess& app) : app_(app) {}

    // Must run before click_middle, which needs window_. It takes the first visible window,
    // activates it, then polls until xdotool reports that window as the active one. The comparison
    // adds the newline that xdotool prints after the id.
    bool focus() {
        if (!app_.wait_visible(10s)) return false;
        window_ = app_.visible_windows().front();
        run_command("xdotool windowactivate --sync " + window_ + " 2>/dev/null");
        return wait_until([&] { return run_command("xdotool getactivewindow 2>/dev/null") == window_ + "\n"; }, 5s);
    }

    // `keys` is passed to xdotool as it is, so space-separated keys such as "ctrl+l Return" are
    // pressed in turn.
    void key(const std::string& keys) { run_command("xdotool key " + keys); }

    // Clicks the middle of the window's page area with the button, holding `modifier` ("" for none).
    void click_middle(int button = 1, const std::string& modifier = "") {
        // Without a geometry nothing is clicked. Otherwise an 800 by 600 window is clicked at 400,
        // 300, relative to the window.
        auto geometry = app_.geometry();
        if (!geometry) return;
        std::string x = std::to_string(geometry->width / 2);
        std::string y = std::to_string(geometry->height / 2);
        std::string move = "mousemove --window " + window_ + " " + x + " " + y + " ";
        if (modifier.empty()) {
            run_command("xdotool " + move + "click " + std::to_string(button));
        } else {
            run_command("xdotool " + move + "keydown " + modifier + " click " + std::to_string(button) + " keyup " +
                        modifier);
        }
    }

private:
    AppProcess& app_;
    // Set by focus() once the program shows a window; empty before that.
    std::string window_;
};

}  // namespace vanu::test::page_scripts
