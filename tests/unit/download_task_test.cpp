// Whole downloads against loopback servers: bytes saved, names, notices, cookies, user agent and
// Referer on every hop, redirect limits, failures that leave no file, and a quit mid-transfer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/download/download_folder.h"
#include "app/download/download_task.h"
#include "app/state/app_state.h"
#include "app_process.h"
#include "fake_dbus_services.h"
#include "fixtures/downloads/stream_server.h"
#include "http_server.h"
#include "main_loop.h"
#include "platform/base/main_thread.h"
#include "util/url.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vanu::download {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;
using test::StreamAnswer;
using test::StreamServer;
using test::TempDir;

// Expected English notices; SetUp clears every locale variable, so English is chosen unless a test
// sets one.
const std::string start_text = "Start downloading~";
const std::string saved_text = "Download successful, click to show in folder~";
const std::string failed_text = "Download failed~";
const std::string cannot_save_text = "Cannot save to the download directory~";

// A cookie store answering from fixed lists: all cookies, and per host the cookies "it would send".
class FakeCookies : public platform::CookieSource {
public:
    // Returned whole by all_cookies, which the hop test expects to cover hosts given by address.
    std::vector<platform::Cookie> all;
    // Looked up by host name alone; port, scheme and path play no part.
    std::map<std::string, std::vector<platform::Cookie>> by_host;

    std::optional<std::vector<platform::Cookie>> all_cookies() override { return all; }
    // An address that does not parse gives nullopt. A host missing from by_host gets an empty
    // list, because operator[] inserts one.
    std::optional<std::vector<platform::Cookie>> cookies_for_url(const std::string& address) override {
        auto parsed = url::parse_url(address);
        if (!parsed) return std::nullopt;
        return by_host[parsed->hostname()];
    }
};

// The asking window: its address, its cookies, and the notices it was sent, read back from the
// script text as the page would receive them.
class FakePage : public DownloadPage {
public:
    // nullopt stands for a page that reports no address.
    std::optional<std::string> address;
    FakeCookies store;

    std::optional<std::string> current_url() override { return address; }
    platform::CookieSource& cookies() override { return store; }
    // Scripts are stored under the lock because downloads started with std::async send notices
    // from other threads.
    void run_script(std::string source) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(source));
    }

    // Each notice as its arguments: {text} or {text, action}.
    std::vector<std::vector<std::string>> notices() const {
        // Parses each script back the way the toast test does. A script that does not have the
        // window.vanuToast(...) shape fails the test.
        std::lock_guard lock(mutex_);
        std::vector<std::vector<std::string>> out;
        const std::string head = "window.vanuToast(";
        for (const std::string& script : scripts_) {
            EXPECT_TRUE(script.starts_with(head) && script.ends_with(");")) << script;
            auto args = nlohmann::json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
            out.push_back(args.get<std::vector<std::string>>());
        }
        return out;
    }
    // Only the first argument of each notice, its text, without any action.
    std::vector<std::string> notice_texts() const {
        std::vector<std::string> out;
        for (const auto& notice : notices()) out.push_back(notice.front());
        return out;
    }

private:
    // mutable so that the const readers can still lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
};

// Deterministic bytes with zeros and high values. The i / 251 term keeps the pattern from
// repeating every 256 bytes, so a shifted or repeated chunk changes the content.
std::string binary_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return body;
}

// Sets the octet-stream type and the body and leaves the status at its default.
HttpResponse file_response(std::string body) {
    HttpResponse response;
    response.content_type = "application/octet-stream";
    response.body = std::move(body);
    return response;
}

// The body "moved" gives the redirect response some content, and no test expects it in a saved
// file.
HttpResponse redirect_to(std::string location, int status = 302) {
    HttpResponse response;
    response.status = status;
    response.body = "moved";
    response.headers.push_back({"Location", std::move(location)});
    return response;
}

class DownloadTask : public ::testing::Test {
protected:
    // Proxy variables are cleared so requests go straight to the loopback servers. Locale
    // variables are cleared so notices are English. HOME is pointed at the fixture's temporary
    // folder so "~/dl" resolves inside it. manage_last_download runs first, so tests can read
    // last_download().
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                                 "no_proxy", "NO_PROXY", "LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            ::unsetenv(name);
        ::setenv("HOME", home_.path().c_str(), 1);
        manage_last_download();
    }

    // Builds a new environment on the shared page and registry for each call. The folder callback
    // reads setting_ when it runs, so changing setting_ changes the folder of later downloads.
    Result<void> download(const DownloadFileParams& params) {
        DownloadEnvironment environment{page_, registry_, [this] { return resolve_download_dir(setting_); }};
        return run_download(params, environment);
    }

    static DownloadFileParams params(std::string address, std::string filename) {
        DownloadFileParams p;
        p.url = std::move(address);
        p.filename = std::move(filename);
        return p;
    }

    // Matches the folder only while setting_ keeps its default "~/dl".
    std::string folder() const { return home_.path() + "/dl"; }
    std::set<std::string> saved_names() const {
        std::set<std::string> names;
        // A missing folder reads as empty, because some failures end before the folder is made.
        if (!fs::exists(folder())) return names;
        for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename());
        return names;
    }

    TempDir home_;
    std::string setting_ = "~/dl";
    DownloadRegistry registry_;
    FakePage page_;
};

TEST_F(DownloadTask, SavesTheExactBytesAndCountsUpOnACollision) {
    HttpServer server;
    // Three megabytes plus 17 bytes of binary data, so the exact-bytes check covers a large body
    // with an uneven tail.
    const std::string body = binary_body(3 * 1024 * 1024 + 17);
    server.route("/files/report.pdf", [&](const HttpRequest&) { return file_response(body); });

    auto first = download(params(server.url("/files/report.pdf"), "report.pdf"));
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = download(params(server.url("/files/report.pdf"), "report.pdf"));
    ASSERT_TRUE(second.ok()) << second.error();

    // The second download of the same name counts up to report-1.pdf. Both files must hold the
    // body exactly, and each download sends a start notice and a saved notice with the reveal
    // action.
    EXPECT_EQ(saved_names(), (std::set<std::string>{"report.pdf", "report-1.pdf"}));
    EXPECT_EQ(test::read_file(folder() + "/report.pdf"), body);
    EXPECT_EQ(test::read_file(folder() + "/report-1.pdf"), body);
    EXPECT_EQ(page_.notices(),
              (std::vector<std::vector<std::string>>{
                  {start_text}, {saved_text, "reveal_download"}, {start_text}, {saved_text, "reveal_download"}}));
    // last_download() holds the path of the latest successful download.
    EXPECT_EQ(last_download()->get(), folder() + "/report-1.pdf");
    EXPECT_TRUE(registry_.unfinished().empty());

    // A later failure leaves the last finished file as the one to reveal.
    EXPECT_FALSE(download(params(server.url("/missing"), "x.pdf")).ok());
    EXPECT_EQ(last_download()->get(), folder() + "/report-1.pdf");
}

// The body carries a gzip header and must be saved byte for byte, not unpacked. The request also
// must not send an Accept-Encoding value.
TEST_F(DownloadTask, EncodedBodiesAreSavedAsServed) {
    HttpServer server;
    const std::string packed = std::string("\x1f\x8b\x08\x00", 4) + binary_body(4096);
    server.route("/a.tar.gz", [&](const HttpRequest&) {
        HttpResponse response = file_response(packed);
        response.headers.push_back({"Content-Encoding", "gzip"});
        return response;
    });
    auto done = download(params(server.url("/a.tar.gz"), "a.tar.gz"));
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(test::read_file(folder() + "/a.tar.gz"), packed);
    EXPECT_EQ(server.requests_for("/a.tar.gz").front().header("accept-encoding"), "");
}

// All rows share one folder, so the "download" fallbacks count up: "/" takes download, ".."
// download-1 and " . " download-2.
TEST_F(DownloadTask, SuggestedNamesNeverLeaveTheFolder) {
    HttpServer server;
    server.route("/f", [](const HttpRequest&) { return file_response("content"); });
    struct Case {
        std::string suggested;
        std::string saved;
    } cases[] = {
        {"../../etc/passwd", "passwd"},
        {"..\\..\\evil.txt", "evil.txt"},
        {"/", "download"},
        {"..", "download-1"},
        {" . ", "download-2"},
        {"sub/dir/", "dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suggested);
        auto done = download(params(server.url("/f"), c.suggested));
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(test::read_file(folder() + "/" + c.saved), "content");
    }
    // A NUL in the name is refused rather than cut short.
    auto nul = download(params(server.url("/f"), std::string("evil\0.txt", 9)));
    // The name is built with an explicit length of 9, so the NUL stays inside it.
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), "Failed to create file: the file name contains a NUL character");
    // Refusing the name sends the cannot-save notice, not the general failure notice.
    EXPECT_EQ(page_.notice_texts().back(), cannot_save_text);

    EXPECT_EQ(saved_names(),
              (std::set<std::string>{"passwd", "evil.txt", "download", "download-1", "download-2", "dir"}));
    // Walks all of home recursively. Exactly the folder entry plus its files must appear, so no
    // suggested name created anything elsewhere.
    std::set<std::string> in_home;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
        in_home.insert(fs::relative(entry.path(), home_.path()));
    EXPECT_EQ(in_home.size(), saved_names().size() + 1) << "only the download folder and its files";
}

TEST_F(DownloadTask, EveryHopGetsItsOwnCookiesUserAgentAndReferer) {
    HttpServer first("127.0.0.1");
    HttpServer second("127.0.0.2");
    HttpServer third("127.0.0.1");
    const std::string third_base = "http://localhost:" + std::to_string(third.port());
    first.route("/start", [&](const HttpRequest&) { return redirect_to(second.url("/hop")); });
    second.route("/hop", [&](const HttpRequest&) { return redirect_to(third_base + "/file.bin", 307); });
    third.route("/file.bin", [](const HttpRequest&) { return file_response("payload"); });

    // The page address shares page_url's origin, so page_url is accepted as Referer. The next test
    // covers an origin that does not match.
    page_.address = first.url("/p?q");
    page_.store.all = {
        {"root", "r", "127.0.0.1", "/", false, {}},
        {"deep", "d", "127.0.0.1", "/start", false, {}},
        {"only-https", "s", "127.0.0.1", "/", true, {}},
        {"second", "2", "127.0.0.2", "/", false, {}},
    };
    page_.store.by_host["localhost"] = {{"named", "n", "localhost", "/", false, {}}};

    DownloadFileParams p = params(first.url("/start"), "file.bin");
    p.user_agent = "Mozilla/5.0 (X11; Linux x86_64) DownloadTest/1";
    // The expected Referer on the first hop drops the credentials and the fragment from this URL.
    // Later hops get only the origin with "/".
    p.page_url = "http://user:pw@127.0.0.1:" + std::to_string(first.port()) + "/p?q#f";
    auto done = download(p);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(test::read_file(folder() + "/file.bin"), "payload");

    const std::string page_origin = "http://127.0.0.1:" + std::to_string(first.port());
    struct Hop {
        HttpRequest request;
        std::string cookie;
        std::string referer;
    } hops[] = {
        {first.requests_for("/start").at(0), "deep=d; root=r", page_origin + "/p?q"},
        {second.requests_for("/hop").at(0), "second=2", page_origin + "/"},
        {third.requests_for("/file.bin").at(0), "named=n", page_origin + "/"},
    };
    for (const Hop& hop : hops) {
        SCOPED_TRACE(hop.request.host + hop.request.path);
        EXPECT_EQ(hop.request.method, "GET");
        EXPECT_EQ(hop.request.header("cookie"), hop.cookie);
        EXPECT_EQ(hop.request.header("referer"), hop.referer);
        EXPECT_EQ(hop.request.header("user-agent"), *p.user_agent);
        EXPECT_EQ(hop.request.header("accept-encoding"), "");
    }
}

// page_url's origin differs from the page address, so no Referer is sent. A user agent holding CR
// LF is dropped whole, so no User-Agent goes out and the injected line never becomes a header. The
// cookie store is empty here.
TEST_F(DownloadTask, PageOfAnotherOriginAndBadUserAgentSendNothing) {
    HttpServer first("127.0.0.1");
    HttpServer second("127.0.0.2");
    first.route("/start", [&](const HttpRequest&) { return redirect_to(second.url("/file")); });
    second.route("/file", [](const HttpRequest&) { return file_response("x"); });
    page_.address = first.url("/p");

    DownloadFileParams p = params(first.url("/start"), "file");
    // Same origin as the second hop's server, yet different from page_.address, which is what the
    // Referer check compares against.
    p.page_url = second.url("/elsewhere");  // not the web view's origin: not trusted
    p.user_agent = "split\r\nX-Injected: 1";
    auto done = download(p);
    ASSERT_TRUE(done.ok()) << done.error();
    for (const auto& request : {first.requests_for("/start").at(0), second.requests_for("/file").at(0)}) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.header("referer"), "");
        EXPECT_EQ(request.header("user-agent"), "");
        EXPECT_EQ(request.header("x-injected"), "");
        EXPECT_EQ(request.header("cookie"), "");
    }
}

TEST_F(DownloadTask, TenRedirectsAreFollowedAndAnEleventhFails) {
    HttpServer server;
    // The route counts down from n, and n=10 means ten redirects before the file, which is 11
    // requests. The relative "r?n=9" resolves against /r. The status cycles with left % 5: n=10
    // gives 301 and n=9 gives 308.
    server.route("/r", [&](const HttpRequest& request) {
        int left = std::stoi(request.param("n"));
        if (left == 0) return file_response("arrived");
        // Relative targets, alternating the redirect kinds.
        static const int kinds[] = {301, 302, 303, 307, 308};
        return redirect_to("r?n=" + std::to_string(left - 1), kinds[left % 5]);
    });
    server.route("/s", [&](const HttpRequest& request) {
        int left = std::stoi(request.param("n"));
        if (left == 0) return file_response("never");
        return redirect_to(server.url("/s?n=" + std::to_string(left - 1)));
    });

    auto ten = download(params(server.url("/r?n=10"), "ten.txt"));
    ASSERT_TRUE(ten.ok()) << ten.error();
    EXPECT_EQ(test::read_file(folder() + "/ten.txt"), "arrived");
    EXPECT_EQ(server.count("/r"), 11u);

    // /s?n=11 needs eleven redirects. Requests n=11 down to n=1 make 11 calls, and the redirect
    // from the last of them is refused, so n=0 is never served.
    auto eleven = download(params(server.url("/s?n=11"), "eleven.txt"));
    ASSERT_FALSE(eleven.ok());
    EXPECT_EQ(eleven.error(), "Download exceeded 10 redirects");
    EXPECT_EQ(server.count("/s"), 11u);
    // The refused chain leaves no file under the asked name.
    EXPECT_FALSE(fs::exists(folder() + "/eleven.txt"));
    EXPECT_EQ(page_.notice_texts().back(), failed_text);
}

TEST_F(DownloadTask, FailuresEndWithTheirTextNoticeAndNoFile) {
    HttpServer server;
    server.route("/missing", [](const HttpRequest&) {
        HttpResponse response;
        response.status = 404;
        response.body = "no such file";
        return response;
    });
    server.route("/no-location", [](const HttpRequest&) {
        HttpResponse response;
        response.status = 302;
        return response;
    });
    server.route("/to-ftp", [](const HttpRequest&) { return redirect_to("ftp://127.0.0.1/file"); });
    server.route("/dropped", [](const HttpRequest&) {
        HttpResponse response = file_response(binary_body(64 * 1024));
        response.drop_connection = true;
        return response;
    });
    // The StreamServer is destroyed when the block ends, so connecting to its port is expected to
    // fail.
    std::uint16_t closed_port = 0;
    {
        StreamServer gone;
        closed_port = gone.port();
    }

    struct Case {
        std::string name;
        std::string address;
        std::string error;  // exact, or the start of the text when it ends in "*"
        // Rows for the dropped connection and the unparsable address expect no failure notice,
        // only the start one.
        std::vector<std::string> notices;
    } cases[] = {
        {"404", server.url("/missing"), "Download failed with HTTP status 404 Not Found", {start_text, failed_text}},
        {"302 without Location",
         server.url("/no-location"),
         "Download failed with HTTP status 302 Found",
         {start_text, failed_text}},
        {"ftp Location", server.url("/to-ftp"), "Downloads require an HTTP(S) URL", {start_text, failed_text}},
        {"ftp address", "ftp://127.0.0.1/file", "Downloads require an HTTP(S) URL", {start_text, failed_text}},
        {"dropped connection", server.url("/dropped"), "Failed to get chunk: *", {start_text}},
        {"nothing listening",
         "http://127.0.0.1:" + std::to_string(closed_port) + "/f",
         "Failed to connect*",
         {start_text, failed_text}},
        {"not an address", "no scheme here", "Invalid URL: relative URL without a base", {start_text}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh page for each row keeps each notice list to its own download.
        FakePage page;
        DownloadEnvironment environment{page, registry_, [this] { return resolve_download_dir(setting_); }};
        auto outcome = run_download(params(c.address, "out.bin"), environment);
        ASSERT_FALSE(outcome.ok());
        // A trailing "*" turns the expected error into a prefix, for messages whose tail comes
        // from the system.
        if (c.error.ends_with('*')) {
            EXPECT_TRUE(outcome.error().starts_with(c.error.substr(0, c.error.size() - 1))) << outcome.error();
        } else {
            EXPECT_EQ(outcome.error(), c.error);
        }
        EXPECT_EQ(page.notice_texts(), c.notices);
        EXPECT_TRUE(saved_names().empty()) << *saved_names().begin();
    }
    // The dropped transfer was requested once only; it is not retried.
    EXPECT_EQ(server.count("/dropped"), 1u);
    EXPECT_TRUE(registry_.unfinished().empty());
}

TEST_F(DownloadTask, RedirectTargetsMustBeVisibleAscii) {
    StreamServer raw;
    // A raw head can put non-ASCII bytes into Location. The redirect must be refused, with the
    // failure notice and no file.
    raw.route("/odd", [](const auto&) {
        StreamAnswer answer;
        answer.head = "HTTP/1.1 302 Found\r\nLocation: /caf\xC3\xA9.pdf\r\n";
        return answer;
    });
    auto outcome = download(params(raw.url("/odd"), "x.pdf"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().starts_with("Invalid download redirect: ")) << outcome.error();
    EXPECT_EQ(page_.notice_texts(), (std::vector<std::string>{start_text, failed_text}));
    EXPECT_TRUE(saved_names().empty());
}

TEST_F(DownloadTask, UnusableFolderOrTargetEndsBeforeAnyRequest) {
    StreamServer server;
    server.route("/f", [](const auto&) {
        StreamAnswer answer;
        answer.body_size = 1;
        return answer;
    });

    // A bad folder setting ends with the cannot-save notice before the folder is used.
    setting_ = "~//x";
    auto folder_error = download(params(server.url("/f"), "f"));
    ASSERT_FALSE(folder_error.ok());
    EXPECT_EQ(folder_error.error(), "Download directory after ~/ must be relative to the home directory");
    EXPECT_EQ(page_.notice_texts(), (std::vector<std::string>{start_text, cannot_save_text}));

    // A folder whose path is not UTF-8 text.
    setting_ = home_.path() + "/\xff\xfe";
    FakePage page;
    DownloadEnvironment environment{page, registry_, [this] { return resolve_download_dir(setting_); }};
    auto path_error = run_download(params(server.url("/f"), "f"), environment);
    ASSERT_FALSE(path_error.ok());
    EXPECT_EQ(path_error.error(), "Invalid output path");
    EXPECT_EQ(page.notice_texts(), std::vector<std::string>{start_text});
    // The server got no request from either download, so both checks happen before fetching.
    EXPECT_TRUE(server.requests_for("/f").empty());
}

TEST_F(DownloadTask, AFileThatCannotBeWrittenIsRemoved) {
    HttpServer server;
    server.route("/big", [](const HttpRequest&) { return file_response(binary_body(2 * 1024 * 1024)); });
    // The file system refuses anything past 64 KiB for this process.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto outcome = download(params(server.url("/big"), "big.bin"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "Failed to write chunk: File too large");
    // A write failure counts as a cannot-save failure, and the partial file is removed.
    EXPECT_EQ(page_.notice_texts(), (std::vector<std::string>{start_text, cannot_save_text}));
    EXPECT_TRUE(saved_names().empty());
}

TEST_F(DownloadTask, ASlowServerIsWaitedFor) {
    HttpServer server;
    server.route("/slow", [](const HttpRequest&) {
        HttpResponse response = file_response("late but whole");
        // The 1.5 second delay must not be treated as a failure.
        response.delay = 1500ms;
        return response;
    });
    auto done = download(params(server.url("/slow"), "slow.txt"));
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(test::read_file(folder() + "/slow.txt"), "late but whole");
}

TEST_F(DownloadTask, QuittingMidTransferRemovesThePartialFileAtOnce) {
    StreamServer raw;
    // The raw server sends one mebibyte of an eight-mebibyte body and then stalls without closing,
    // so the download is stuck mid-transfer.
    raw.route("/stall", [](const auto&) {
        StreamAnswer answer;
        answer.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        answer.body_size = 8 * 1024 * 1024;
        answer.stall_after = 1024 * 1024;
        return answer;
    });
    auto running = std::async(std::launch::async, [&] { return download(params(raw.url("/stall"), "big.iso")); });
    ASSERT_TRUE(raw.wait_stalled());
    // The first megabyte has reached the file under its final name.
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::error_code error;
            return fs::file_size(folder() + "/big.iso", error) == 1024 * 1024;
        },
        5s));
    ASSERT_EQ(registry_.unfinished().size(), 1u);

    auto quit = std::chrono::steady_clock::now();
    registry_.shut_down();
    // shut_down must delete the file itself, before the stalled download returns.
    EXPECT_TRUE(saved_names().empty()) << "removed by the quit itself, not later by the download";
    // The download must return within two seconds, and all of it under one second from the quit.
    // It must fail with "download cancelled" and send no failure notice.
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready) << "a stalled transfer must not hold the quit";
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 1s);
    auto outcome = running.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "Failed to get chunk: download cancelled");
    EXPECT_EQ(page_.notice_texts(), std::vector<std::string>{start_text});
    EXPECT_TRUE(saved_names().empty());
}

TEST_F(DownloadTask, TwoDownloadsOfOneNameStartedTogetherBothSucceed) {
    HttpServer server;
    server.route("/a/x.bin", [](const HttpRequest&) {
        HttpResponse response = file_response(binary_body(200000));
        response.delay = 300ms;
        return response;
    });
    server.route("/b/x.bin", [](const HttpRequest&) {
        HttpResponse response = file_response(std::string(150000, 'b'));
        response.delay = 300ms;
        return response;
    });
    auto a = std::async(std::launch::async, [&] { return download(params(server.url("/a/x.bin"), "x.bin")); });
    auto b = std::async(std::launch::async, [&] { return download(params(server.url("/b/x.bin"), "x.bin")); });
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra.ok()) << ra.error();
    ASSERT_TRUE(rb.ok()) << rb.error();
    ASSERT_EQ(saved_names(), (std::set<std::string>{"x.bin", "x-1.bin"}));
    std::multiset<std::string> contents{test::read_file(folder() + "/x.bin"), test::read_file(folder() + "/x-1.bin")};
    EXPECT_EQ(contents, (std::multiset<std::string>{binary_body(200000), std::string(150000, 'b')}));
}

TEST_F(DownloadTask, NoticesFollowTheLanguage) {
    HttpServer server;
    server.route("/f", [](const HttpRequest&) { return file_response("x"); });
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    ASSERT_TRUE(download(params(server.url("/f"), "f")).ok());
    EXPECT_FALSE(download(params(server.url("/missing"), "g")).ok());
    DownloadFileParams english = params(server.url("/f"), "f");
    english.language = "en-US";
    ASSERT_TRUE(download(english).ok());
    ::unsetenv("LANG");

    EXPECT_EQ(page_.notices(), (std::vector<std::vector<std::string>>{
                                   {"开始下载中~"},
                                   {"下载成功，点击在文件夹中显示~", "reveal_download"},
                                   {"开始下载中~"},
                                   {"下载失败~"},
                                   {start_text},
                                   {saved_text, "reveal_download"},
                               }));
}

// download_file must return before the transfer ends and deliver its reply on the main thread,
// which mark_main_thread tags and pump_until drives. The folder comes from the config's
// download_dir. A success replies with the JSON "null" and records the file as the last download.
TEST(DownloadFileCommand, RunsOnItsOwnThreadAndAnswersOnTheMainThread) {
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    platform::mark_main_thread();
    VanuConfig config;
    config.download_dir = "~/from-config";
    manage_multi_window_state(FrameworkConfig{}, config);
    manage_last_download();

    HttpServer server;
    server.route("/doc.txt", [](const HttpRequest&) {
        HttpResponse response = file_response("document");
        response.delay = 200ms;
        return response;
    });

    struct Answer {
        bool done = false;
        bool on_main = false;
        std::string json, error;
    };
    // Shared so that the reply callbacks keep the record alive whichever thread runs them.
    auto answer = std::make_shared<Answer>();
    DownloadFileParams params;
    params.url = server.url("/doc.txt");
    params.filename = "doc.txt";
    // No window has this label: no notices, no cookies, no page address, and the download still works.
    download_file("vanu-gone", params,
                  TaskReply{[answer](std::string json) {
                                answer->on_main = platform::is_main_thread();
                                answer->json = std::move(json);
                                answer->done = true;
                            },
                            [answer](std::string text) {
                                answer->on_main = platform::is_main_thread();
                                answer->error = std::move(text);
                                answer->done = true;
                            }});
    EXPECT_FALSE(answer->done) << "the command returns before the download ends";
    ASSERT_TRUE(test::pump_until([&] { return answer->done; }, 10s));
    EXPECT_TRUE(answer->on_main);
    EXPECT_EQ(answer->error, "");
    EXPECT_EQ(answer->json, "null");
    EXPECT_EQ(test::read_file(home.path() + "/from-config/doc.txt"), "document");
    EXPECT_EQ(last_download()->get(), home.path() + "/from-config/doc.txt");
}

}  // namespace
}  // namespace vanu::download
