// Texts of pages where they become window titles, read as the window manager shows them.
#include <gtest/gtest.h>

#include <set>

#include "menu_popup_support.h"

namespace {

using namespace std::chrono_literals;
using menu_test::window_name;
using vanu::test::AppProcess;
using vanu::test::HttpServer;
using vanu::test::test_config;
using vanu::test::wait_until;

TEST(NativeTitles, PageTitlesLoseControlsAndBidiMarks) {
    HttpServer server;
    // The main title mixes a right-to-left override (U+202E), a bell (U+0007) and an isolate mark
    // (U+2066); only "Mailbox" may reach the window manager.
    server.page("/",
                "<!doctype html><title>Main</title><script>"
                "document.title = 'Mail\\u202E\\u0007box\\u2066';"
                "const engineOpen = window.open.bind(window);"
                "addEventListener('load', () => setTimeout(() => engineOpen('/popup', 'p', 'width=400,height=300'), "
                "300));</script>");
    server.page("/popup",
                "<!doctype html><title>Popup</title><script>"
                "document.title = 'Docs\\u202Etxt\\u001b[0m.exe';</script>");
    AppProcess app(test_config(server.url("/"), nlohmann::json::object(), {{"multi_window", true}}));
    app.start();
    ASSERT_TRUE(server.wait_for("/popup")) << app.stderr_text();

    std::set<std::string> names;
    const std::set<std::string> expected{"Mailbox", "Docstxt[0m.exe"};
    // Window names are read again on each poll and the set is cleared first, so a title seen
    // before stripping cannot linger.
    EXPECT_TRUE(wait_until(
        [&] {
            names.clear();
            for (const std::string& id : app.visible_windows()) names.insert(window_name(id));
            return names == expected;
        },
        10s));
    // After a timeout, any window name outside the expected set is reported by name.
    for (const std::string& name : names) EXPECT_TRUE(expected.count(name)) << name;
}

}  // namespace
