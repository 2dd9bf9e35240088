// What several windows or origins do together: a download refused to another origin falls back to
// the engine's own download, and one notification sent by two windows at once is shown once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_process.h"
#include "fake_dbus_services.h"
#include "http_server.h"

namespace {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::HttpRequest;
using vanu::test::HttpResponse;
using vanu::test::HttpServer;
using vanu::test::test_config;

// The site's start page sends the window to another origin's sign-in page, which clicks a PDF link
// as soon as it loads. The test passes when the file in the download folder holds exactly the
// served bytes, and the other origin saw a single request for it.
TEST(WindowsTogether, ARefusedDownloadFallsBackToTheEnginesOwnDownload) {
    HttpServer site;
    // A second loopback address gives an origin that differs from site's while both servers run on
    // this machine.
    HttpServer other("127.0.0.2");
    // The explicit length 18 keeps the embedded NUL and the trailing non-ASCII byte: 8 for
    // "%PDF-1.7", 1 for NUL, 8 for "fallback", 1 for 0xfe. Built from the literal alone, the
    // string would stop at the NUL, and the comparison below would not prove a byte-exact save.
    const std::string bytes("%PDF-1.7\0fallback\xfe", 18);
    other.route("/files/report.pdf", [&](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "application/pdf";
        response.body = bytes;
        return response;
    });
    // Another site's sign-in page, as only those stay in the app window.
    other.page("/login",
               "<!doctype html><body><a id=file href='/files/report.pdf'>file</a><script>"
               "addEventListener('load', () => document.getElementById('file').click());</script></body>");
    site.page("/", "<!doctype html><body><script>location.href = '" + other.url("/login?client_id=app") +
                       "';</script></body>");
    // The download folder is given with a tilde, so finding the file under program.home() also
    // checks that the tilde is expanded against the program's home.
    nlohmann::json config = test_config(site.url("/"), nlohmann::json::object(), {{"download_dir", "~/dl"}});
    AppProcess program(config);
    program.start();
    const std::string saved = program.home() + "/dl/report.pdf";
    // The whole file is compared with bytes on every poll, so a partly written file does not end
    // the wait.
    ASSERT_TRUE(vanu::test::wait_until([&] { return vanu::test::read_file(saved) == bytes; }, 20s))
        << "the page of another origin may not call download_file, so the engine downloads it";
    // Exactly one fetch of the file, so the fallback did not download it a second time.
    EXPECT_EQ(other.count("/files/report.pdf"), 1u);
}

// Two main windows load the same page and each polls /go every 100 ms. Setting go makes both
// create the same notification at nearly the same time. The fake desktop services record what
// reaches the notification service.
TEST(WindowsTogether, OneNotificationFromTwoWindowsAtOnceIsShownOnce) {
    vanu::test::FakeDbusServices desktop;
    HttpServer server;
    // Shared between the test thread, which sets it, and the route handler, which reads it.
    std::atomic<bool> go{false};
    server.route("/go", [&](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "text/plain";
        // Every poll answers "no" until go is set, so neither window notifies before both are
        // open.
        response.body = go ? "yes" : "no";
        return response;
    });
    // Each page reports its window label through /loaded, which lets the test count windows and
    // check the second window's label.
    server.page("/",
                "<!doctype html><body><script>"
                "fetch('/loaded?label=' + window.__VANU_INTERNALS__.label);"
                "const timer = setInterval(async () => {"
                "  if (await (await fetch('/go')).text() !== 'yes') return;"
                "  clearInterval(timer);"
                "  new Notification('Same title', {body: 'Same body'});"
                "}, 100);</script></body>");
    AppProcess app(test_config(server.url("/"), nlohmann::json::object(), {{"multi_window", true}}));
    app.start();
    ASSERT_TRUE(server.wait_for("/loaded"));
    ASSERT_TRUE(app.wait_visible(6s));
    // --sync waits until the first visible window is active before Ctrl+N is sent, so the shortcut
    // reaches the app and not whatever had focus.
    vanu::test::run_command("xdotool windowactivate --sync " + app.visible_windows().front() +
                            " 2>/dev/null; xdotool key ctrl+n");
    ASSERT_TRUE(server.wait_for("/loaded", 2, 10s)) << "New Window opens a second main window";
    // The second /loaded request carries label vanu-1, which tells it apart from the first
    // window's load.
    EXPECT_EQ(server.requests_for("/loaded")[1].param("label"), "vanu-1");

    // Both windows now see "yes" on their next poll, so the two notifications come within roughly
    // one polling interval of each other.
    go = true;
    ASSERT_TRUE(desktop.wait_until([&] { return !desktop.notify_calls().empty(); }, 10s));
    std::this_thread::sleep_for(1500ms);  // a fixed wait: the second copy is what must not come
    std::size_t shown = 0;
    // Only calls with this summary are counted, so any other notifications on the bus do not
    // affect the result.
    for (const auto& call : desktop.notify_calls()) shown += call.summary == "Same title";
    EXPECT_EQ(shown, 1u) << "the second window's identical notification within a second is suppressed";
}

}  // namespace
