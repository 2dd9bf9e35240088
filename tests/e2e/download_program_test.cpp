// Downloads in the real program, from a click on a page of the configured site to the saved file,
// its notices in the page and the reveal that the finished notice's click asks for; and a quit in
// the middle of a download.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_process.h"
#include "fake_dbus_services.h"
#include "fixtures/downloads/stream_server.h"
#include "http_server.h"

namespace {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::HttpRequest;
using vanu::test::HttpResponse;
using vanu::test::HttpServer;
using vanu::test::test_config;

// A page that reports its notices (toasts and the failure notification), clicks the notice that
// offers an action, and clicks its file link once loaded. `extra` runs first.
std::string clicking_page(const std::string& link, const std::string& extra = "") {
    // link goes unescaped into a single-quoted href. The page replaces window.Notification so a
    // failure notice becomes a /report fetch, reports each DIV added directly to body as a toast,
    // and clicks one whose cursor is pointer. extra runs before the load listener, so a cookie it
    // sets is in place for the click.
    return "<!doctype html><html><body><a id='file' href='" + link +
           "'>file</a><script>"
           "function report(name, value) {"
           "  fetch('/report?name=' + name + '&value=' + encodeURIComponent(value));"
           "}"
           "window.Notification = function (title, options) {"
           "  report('notification', title + ': ' + (options && options.body));"
           "};"
           "window.Notification.permission = 'granted';"
           "new MutationObserver((records) => {"
           "  for (const record of records) for (const node of record.addedNodes) {"
           "    if (node.nodeType !== 1 || node.tagName !== 'DIV') continue;"
           "    report('toast', node.textContent);"
           "    if (node.style.cursor === 'pointer') node.click();"
           "  }"
           "}).observe(document.body, { childList: true });" +
           extra +
           "addEventListener('load', () => document.getElementById('file').click());"
           "</script></body></html>";
}

std::vector<std::string> reports(const HttpServer& server, const std::string& name) {
    std::vector<std::string> values;
    // Values come in the order the server recorded the /report requests, which the toast
    // comparison relies on.
    for (const HttpRequest& request : server.requests_for("/report"))
        if (request.param("name") == name) values.push_back(request.param("value"));
    return values;
}

void serve_reports(HttpServer& server) {
    // The reply is empty; only the recorded request matters, and reports() reads it back.
    server.route("/report", [](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "text/plain";
        return response;
    });
}

// A refused or failed download_file ends in the page's failure notice.
bool download_command_missing(const HttpServer& server) {
    // Lets the waits stop early on a failure notice instead of running out their timeout.
    for (const std::string& value : reports(server, "notification"))
        if (value.starts_with("Download Error")) return true;
    return false;
}

TEST(DownloadProgram, AClickedFileIsSavedAndItsNoticeRevealsIt) {
    vanu::test::FakeDbusServices desktop;
    HttpServer server;
    serve_reports(server);
    server.page("/", clicking_page("/files/report.pdf", "document.cookie = 'session=abc; path=/';"));
    server.route("/files/report.pdf", [](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "application/pdf";
        // The length keeps the bytes after the NUL, so the later compare checks the whole binary
        // body byte for byte.
        response.body = std::string("%PDF-1.7\0binary\xff", 16);
        return response;
    });
    // "~/dl" is resolved under the program's home, which is why the saved path is built from
    // app.home().
    AppProcess app(test_config(server.url("/"), {}, {{"download_dir", "~/dl"}}));
    app.start();

    const std::string saved = app.home() + "/dl/report.pdf";
    ASSERT_TRUE(vanu::test::wait_until(
        [&] { return download_command_missing(server) || reports(server, "toast").size() >= 2; }, 20s));
    ASSERT_FALSE(download_command_missing(server)) << "the download failed or was refused";

    EXPECT_EQ(vanu::test::read_file(saved), std::string("%PDF-1.7\0binary\xff", 16));
    EXPECT_EQ(reports(server, "toast"),
              (std::vector<std::string>{"Start downloading~", "Download successful, click to show in folder~"}));
    // at(0) throws if the file was never requested; the headers checked below come from the page's
    // cookie, URL and the configured user agent.
    auto request = server.requests_for("/files/report.pdf").at(0);
    EXPECT_EQ(request.header("cookie"), "session=abc");
    EXPECT_EQ(request.header("referer"), server.url("/"));
    EXPECT_EQ(request.header("user-agent"), "Mozilla/5.0 (X11; Linux x86_64) VanuTest/linux");

    // The page clicked the finished notice: the file manager shows the file.
    ASSERT_TRUE(desktop.wait_until([&] { return !desktop.show_items_calls().empty(); }, 10s));
    EXPECT_EQ(desktop.show_items_calls().at(0).uris, std::vector<std::string>{"file://" + saved});
}

TEST(DownloadProgram, QuittingDuringADownloadLeavesNoPartialFile) {
    vanu::test::StreamServer files;
    files.route("/big.iso", [](const vanu::test::StreamRequest&) {
        vanu::test::StreamAnswer answer;
        answer.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        // The body is 64 MiB but the server stops sending after 1 MiB (1 << 20 bytes), so the
        // download stays unfinished until the quit.
        answer.body_size = 64 << 20;
        answer.stall_after = 1 << 20;
        return answer;
    });
    HttpServer server;
    serve_reports(server);
    // The flag is written by the test thread and read by the server's route, so both sides take
    // quit_mutex.
    bool quit = false;
    std::mutex quit_mutex;
    server.route("/should-quit", [&](const HttpRequest&) {
        std::lock_guard lock(quit_mutex);
        HttpResponse response;
        response.content_type = "text/plain";
        response.body = quit ? "yes" : "no";
        return response;
    });
    // The page polls /should-quit every 100 ms and calls quit_app once the answer is "yes".
    server.page("/", clicking_page(files.url("/big.iso"),
                                   "setInterval(async () => {"
                                   "  const answer = await (await fetch('/should-quit')).text();"
                                   "  if (answer === 'yes') window.__VANU_NATIVE__.core.invoke('quit_app', {});"
                                   "}, 100);"));
    AppProcess app(test_config(server.url("/"), {}, {{"download_dir", "~/dl"}}));
    app.start();

    const std::string partial = app.home() + "/dl/big.iso";
    ASSERT_TRUE(vanu::test::wait_until(
        [&] {
            std::error_code error;
            // With an error_code, a missing file gives an error value instead of a throw, so the
            // check stays false until exactly the 1 MiB before the stall is on disk.
            return download_command_missing(server) || std::filesystem::file_size(partial, error) == (1u << 20);
        },
        20s));
    ASSERT_FALSE(download_command_missing(server)) << "the download failed or was refused";

    {
        std::lock_guard lock(quit_mutex);
        quit = true;
    }
    // wait_exit gives no status when the program is still running after 5 s, which the ASSERT then
    // reports.
    auto status = app.wait_exit(5s);
    ASSERT_TRUE(status) << "a stalled download must not hold up the quit";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(vanu::test::file_exists(partial))
        << "the truncated file must go at exit: remove_unfinished_downloads() belongs in the exit handling";
}

}  // namespace
