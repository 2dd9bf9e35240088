// Files the web view downloads by itself (attachments, links with `download` to data the page
// holds): where they land, under which name, and the notices the page shows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "menu_popup_support.h"

namespace {

using namespace menu_test;
using vanu::test::HttpRequest;
using vanu::test::HttpResponse;
using vanu::test::HttpServer;
using vanu::test::test_config;
using vanu::test::wait_until;

// Exact text of the success notice, tilde included.
const std::string saved_notice = "Download successful, click to show in folder~";

// The page reports every notice it is asked to show instead of showing it (the notice function is
// the page's from DOMContentLoaded on, so it is replaced after that).
std::string downloading_page(const std::string& action) {
    // At load the page swaps the notice function for one that sends text and action to /toast,
    // then runs `action` 200ms later; the /loaded report lets tests count page loads to show the
    // page was not replaced.
    return "<!doctype html><html><body><script>addEventListener('load', () => {"
           "window.vanuToast = (text, action) => fetch('/toast?' + new URLSearchParams({text, action: action || ''}));"
           "setTimeout(() => {" +
           action + "}, 200); });</script>" + report_script("/loaded") + "</body></html>";
}

// An attachment disposition with a file name makes the engine save the body instead of showing it;
// the name is put between quotes unescaped, so it must not contain a quote.
HttpResponse attachment(const std::string& name, const std::string& body) {
    HttpResponse r;
    r.content_type = "application/octet-stream";
    r.body = body;
    r.headers.push_back({"Content-Disposition", "attachment; filename=\"" + name + "\""});
    return r;
}

// With the error_code form a missing folder gives an empty set instead of throwing.
std::set<std::string> files_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename());
    return names;
}

// Notices in arrival order as (text, action) pairs; the action is empty when the page passed none.
std::vector<std::pair<std::string, std::string>> toasts(const HttpServer& server) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const HttpRequest& r : server.requests_for("/toast")) out.push_back({r.param("text"), r.param("action")});
    return out;
}

// Per-test state: a temporary home, the default download folder inside it, which is not created
// here, the server and the program; folder is built from home, so home must stay declared first.
struct Downloads {
    vanu::test::TempDir home;
    std::string folder = home.path() + "/saved";
    HttpServer server;
    std::unique_ptr<AppProcess> app;

    // An empty download_dir means the default folder; returns only after the page reported
    // /loaded.
    void start(const std::string& action, const std::string& download_dir = "") {
        server.page("/", downloading_page(action));
        app =
            std::make_unique<AppProcess>(test_config(server.url("/"), nlohmann::json::object(),
                                                     {{"download_dir", download_dir.empty() ? folder : download_dir}}),
                                         home.path());
        app->start();
        ASSERT_TRUE(server.wait_for("/loaded"));
    }
};

// report.txt and report-1.txt are taken, so the new file becomes report-2.txt and both old files
// keep their contents.
TEST(WebViewDownloads, AttachmentTakesTheFirstFreeNameWithItsNotice) {
    Downloads d;
    std::filesystem::create_directories(d.folder);
    vanu::test::write_file(d.folder + "/report.txt", "old");
    vanu::test::write_file(d.folder + "/report-1.txt", "older");
    d.server.route("/report", [](const HttpRequest&) { return attachment("report.txt", "report body"); });
    d.start("location.href = '/report';");
    ASSERT_TRUE(d.server.wait_for("/toast"));
    EXPECT_EQ(vanu::test::read_file(d.folder + "/report-2.txt"), "report body");
    EXPECT_EQ(vanu::test::read_file(d.folder + "/report.txt"), "old");
    EXPECT_EQ(vanu::test::read_file(d.folder + "/report-1.txt"), "older");
    EXPECT_EQ(toasts(d.server), (std::vector<std::pair<std::string, std::string>>{{saved_notice, "reveal_download"}}));
    EXPECT_EQ(d.server.count("/loaded"), 1u) << "the page stays where it was";
}

// The data address is percent-decoded, so %20 becomes a space in the saved file.
TEST(WebViewDownloads, LinkWithDownloadSavesThePagesData) {
    Downloads d;
    d.start(
        "const a = document.createElement('a'); a.href = 'data:text/plain,hello%20there'; a.download = 'note.txt';"
        "document.body.append(a); a.click();");
    ASSERT_TRUE(d.server.wait_for("/toast"));
    EXPECT_EQ(vanu::test::read_file(d.folder + "/note.txt"), "hello there");
    EXPECT_EQ(toasts(d.server).front().second, "reveal_download");
}

// A page the engine cannot show is saved, not dropped; its name comes from the address.
TEST(WebViewDownloads, ResponseTheEngineCannotShowIsSaved) {
    Downloads d;
    // A content type the engine cannot show; with no disposition header the file name comes from
    // the last part of the path.
    d.server.route("/files/archive.xyz", [](const HttpRequest&) {
        HttpResponse r;
        r.content_type = "application/x-vanu-unknown";
        r.body = "packed bytes";
        return r;
    });
    d.start("location.href = '/files/archive.xyz';");
    ASSERT_TRUE(d.server.wait_for("/toast"));
    EXPECT_EQ(vanu::test::read_file(d.folder + "/archive.xyz"), "packed bytes");
    EXPECT_EQ(d.server.count("/loaded"), 1u);
}

// Two downloads of one address at once are two downloads: two files, each with its own bytes and
// its own notice.
TEST(WebViewDownloads, SameAddressTwiceAtOnceGivesTwoFiles) {
    Downloads d;
    std::atomic<int> served{0};
    // The first request gets "first copy" and any later one "second copy"; the 800ms delay keeps
    // both transfers open at once, and which name gets which body is not fixed, so bodies are
    // compared as a set.
    d.server.route("/same", [&](const HttpRequest&) {
        HttpResponse r = attachment("same.txt", served++ == 0 ? "first copy" : "second copy");
        r.delay = std::chrono::milliseconds(800);
        return r;
    });
    d.start(
        "for (let i = 0; i < 2; i++) { const f = document.createElement('iframe'); f.src = '/same';"
        " document.body.append(f); }");
    ASSERT_TRUE(d.server.wait_for("/toast", 2));
    const std::set<std::string> both{"same.txt", "same-1.txt"};
    // The result is not checked here; the next expectation reports a mismatch.
    wait_until([&] { return files_in(d.folder) == both; }, 5s);
    EXPECT_EQ(files_in(d.folder), both);
    std::set<std::string> bodies{vanu::test::read_file(d.folder + "/same.txt"),
                                 vanu::test::read_file(d.folder + "/same-1.txt")};
    EXPECT_EQ(bodies, (std::set<std::string>{"first copy", "second copy"}));
    EXPECT_EQ(toasts(d.server), (std::vector<std::pair<std::string, std::string>>{{saved_notice, "reveal_download"},
                                                                                  {saved_notice, "reveal_download"}}));
}

TEST(WebViewDownloads, FailedTransferLeavesNoFile) {
    Downloads d;
    d.server.route("/broken", [](const HttpRequest&) {
        HttpResponse r = attachment("broken.bin", "partial");
        // The connection is dropped during the transfer, which must give the failure notice and
        // leave no partial file.
        r.drop_connection = true;
        return r;
    });
    d.start("location.href = '/broken';");
    ASSERT_TRUE(d.server.wait_for("/toast"));
    EXPECT_EQ(toasts(d.server).front().first, "Download failed~");
    std::this_thread::sleep_for(300ms);  // a fixed wait: no file is to be left
    EXPECT_TRUE(files_in(d.folder).empty());
}

TEST(WebViewDownloads, UnusableFolderRefusesWithItsNotice) {
    Downloads d;
    d.server.route("/report", [](const HttpRequest&) { return attachment("report.txt", "report body"); });
    // A relative folder is refused: one notice, no failure notice after it, and a line on stderr.
    d.start("location.href = '/report';", "relative/dir");
    ASSERT_TRUE(d.server.wait_for("/toast"));
    EXPECT_EQ(toasts(d.server).front().first, "Cannot save to the download directory~");
    std::this_thread::sleep_for(500ms);  // a fixed wait: a second notice is what must not come
    EXPECT_EQ(toasts(d.server).size(), 1u) << "a refused download shows no failure notice besides";
    EXPECT_NE(d.app->stderr_text().find("[Vanu] Failed to resolve download dir: "), std::string::npos);
}

}  // namespace
