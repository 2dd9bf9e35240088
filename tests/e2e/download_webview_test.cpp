// Downloads against a real web view: cookies read from WebKit's own store on the main thread, and
// the download command run for a real window, whose page receives the notices.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "app/download/download_folder.h"
#include "app/download/download_headers.h"
#include "app/download/download_task.h"
#include "app/state/app_state.h"
#include "app_process.h"
#include "fake_dbus_services.h"
#include "http_server.h"
#include "main_loop.h"
#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "platform/window/cookies.h"
#include "util/url.h"

using namespace std::chrono_literals;

namespace vanu::download {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;
using test::pump_until;
using test::TempDir;

// Both lower- and upper-case spellings are removed, so no proxy named in the environment stands
// between these requests and the loopback test servers.
void clear_proxies() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
}

// Runs `work` on a worker thread while this (main) thread keeps the main loop going, as a
// download does: the worker's cookie reads need the loop.
template <class Work>
auto on_worker(Work work) {
    // std::launch::async is required. A deferred task would run inside get() on this main thread,
    // and the first test's last check shows that the store gives no cookies there.
    auto result = std::async(std::launch::async, std::move(work));
    // Polls the future with a zero wait between loop iterations, for up to 20 s. If the bound
    // passes, the failure is recorded, but get() below still blocks until the worker returns.
    EXPECT_TRUE(pump_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 20s));
    // get() rethrows any exception the worker threw, so it fails the test here.
    return result.get();
}

// Adds the cookie through the cookie manager of the view's own website data, which the downloads
// later read. The add is asynchronous, so the main loop is pumped until its callback runs.
void add_cookie(WebKitWebView* view, const char* name, const char* value, const char* domain, const char* path,
                bool secure = false) {
    WebKitCookieManager* manager =
        webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
    // The max-age of 3600 seconds keeps each cookie alive well past the test's length.
    SoupCookie* cookie = soup_cookie_new(name, value, domain, path, 3600);
    // A secure cookie belongs only to https addresses, as the first test's http and https cases
    // check.
    soup_cookie_set_secure(cookie, secure);
    bool done = false;
    // The finish call is given no error out-parameter, so a failed add still sets done. It would
    // show only as a missing cookie later.
    webkit_cookie_manager_add_cookie(
        manager, cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            *static_cast<bool*>(data) = true;
        },
        &done);
    soup_cookie_free(cookie);
    // ASSERT_TRUE in a void helper returns from add_cookie only; the calling test carries on with
    // the failure recorded.
    ASSERT_TRUE(pump_until([&] { return done; }, 10s));
}

// Callers must pass text that parse_url accepts, since the optional it returns is dereferenced
// directly.
url::Url parsed(const std::string& text) { return *url::parse_url(text); }

// Each test gets a fresh ephemeral web context, so cookies added in one test never reach another.
class WebViewCookieStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Returns false when no display is available; the test then stops here.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // Must run before any WebViewCookies is used, because the store answers differently on the
        // main thread (no cookies rather than a wait).
        platform::mark_main_thread();
        clear_proxies();
        context_ = webkit_web_context_new_ephemeral();
        // The view is in no container, so its floating reference is sunk here and released in
        // TearDown.
        view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context_)));
    }
    void TearDown() override {
        // AWebViewThatIsGoneGivesNoCookies drops the view itself and nulls view_, so it must not
        // be released twice.
        if (view_) g_object_unref(view_);
        g_object_unref(context_);
    }

    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

TEST_F(WebViewCookieStore, EachAddressGetsTheCookiesOfItsHostAndPath) {
    add_cookie(view_, "root", "r", "127.0.0.1", "/");
    add_cookie(view_, "files", "f", "127.0.0.1", "/files");
    add_cookie(view_, "sec", "s", "127.0.0.1", "/", true);
    add_cookie(view_, "named", "n", "localhost", "/");
    add_cookie(view_, "other", "o", "127.0.0.2", "/elsewhere");

    // Built on the main thread but read only from workers below, where the store can be waited
    // for.
    platform::WebViewCookies cookies(view_);
    struct Case {
        std::string address;
        std::optional<std::string> header;
    } cases[] = {
        {"http://127.0.0.1:8123/files/x", "files=f; root=r"},
        {"http://127.0.0.1:8123/other", "root=r"},
        {"http://127.0.0.2:8123/", std::nullopt},
        {"http://localhost:8123/x", "named=n"},
        {"http://example.invalid/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Each lookup runs on a worker while this thread pumps the loop that answers it.
        auto header = on_worker([&] { return cookie_header_for_url(cookies, parsed(c.address)); });
        EXPECT_EQ(header, c.header);
    }
    // Over https the secure cookie comes too, after the longer path.
    auto secure = on_worker([&] { return cookie_header_for_url(cookies, parsed("https://127.0.0.1/files/a")); });
    ASSERT_TRUE(secure);
    // sec and root share the path "/", so their relative order is not fixed; only files=f, with
    // the longer path, must come first.
    EXPECT_TRUE(*secure == "files=f; root=r; sec=s" || *secure == "files=f; sec=s; root=r") << *secure;

    // From the main thread the store cannot be waited for: no cookies rather than a hang.
    EXPECT_FALSE(cookies.all_cookies());
}

TEST_F(WebViewCookieStore, CookiesAPageSetAreSentWithItsDownloadsOverIpv6AndIpv4) {
    HttpServer six("::1");
    // This server listens on the IPv6 loopback, so the page and its cookie belong to that host.
    six.route("/set", [](const HttpRequest&) {
        HttpResponse response;
        response.body = "<p>cookie set</p>";
        // With no Domain attribute, the cookie is host-only: it is sent back only to this IPv6
        // host.
        response.headers.push_back({"Set-Cookie", "six=6; Path=/"});
        return response;
    });
    six.route("/file", [](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "application/octet-stream";
        response.body = "v6 file";
        return response;
    });
    bool loaded = false;
    // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // needs.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(view_, six.url("/set").c_str());
    // Waiting for the load to finish means the Set-Cookie response has already been stored.
    ASSERT_TRUE(pump_until([&] { return loaded; }, 15s));

    platform::WebViewCookies cookies(view_);
    auto header = on_worker([&] { return cookie_header_for_url(cookies, parsed(six.url("/file"))); });
    EXPECT_EQ(header, "six=6");
    // The IPv4 loopback is a different host, so the IPv6 page's cookie must not come. Port 1 is
    // never contacted, because only the header is computed.
    auto v4 = on_worker([&] { return cookie_header_for_url(cookies, parsed("http://127.0.0.1:1/")); });
    EXPECT_FALSE(v4);
}

// A download whose window is this test's web view.
class ViewPage : public DownloadPage {
public:
    // The cookies come from the given view's store, and address_ is what the download sees as its
    // page's address.
    ViewPage(WebKitWebView* view, std::optional<std::string> address) : cookies_(view), address_(std::move(address)) {}
    std::optional<std::string> current_url() override { return address_; }
    platform::CookieSource& cookies() override { return cookies_; }
    // Scripts are dropped, so this page shows no notices.
    void run_script(std::string) override {}

private:
    platform::WebViewCookies cookies_;
    std::optional<std::string> address_;
};

TEST_F(WebViewCookieStore, EveryHopOfADownloadCarriesTheStoresCookiesForItsAddress) {
    TempDir home;
    HttpServer server;
    const std::string localhost = "http://localhost:" + std::to_string(server.port());
    server.route("/files/start", [&](const HttpRequest&) {
        HttpResponse response;
        response.status = 302;
        response.headers.push_back({"Location", localhost + "/end"});
        return response;
    });
    server.route("/end", [](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "application/octet-stream";
        response.body = "end";
        return response;
    });
    add_cookie(view_, "ip", "1", "127.0.0.1", "/files");
    add_cookie(view_, "name", "2", "localhost", "/");

    DownloadRegistry registry;
    // No page address is given, so the requests carry only cookies chosen by their own addresses.
    ViewPage page(view_, std::nullopt);
    DownloadFileParams params;
    params.url = server.url("/files/start");
    params.filename = "end.bin";
    auto outcome = on_worker([&] {
        // The environment is built on the worker, where run_download uses it. The folder is
        // resolved on demand, under the temporary home.
        DownloadEnvironment environment{page, registry, [&] { return resolve_download_dir(home.path() + "/dl"); }};
        return run_download(params, environment);
    });
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // .at(0) throws if the hop never reached the server, which also fails the test.
    EXPECT_EQ(server.requests_for("/files/start").at(0).header("cookie"), "ip=1");
    EXPECT_EQ(server.requests_for("/end").at(0).header("cookie"), "name=2");
    EXPECT_EQ(test::read_file(home.path() + "/dl/end.bin"), "end");
}

TEST_F(WebViewCookieStore, AWebViewThatIsGoneGivesNoCookies) {
    add_cookie(view_, "root", "r", "127.0.0.1", "/");
    platform::WebViewCookies cookies(view_);
    // Drops the fixture's reference to the view and nulls view_, so TearDown does not release it
    // again.
    g_object_unref(view_);
    view_ = nullptr;
    auto started = std::chrono::steady_clock::now();
    auto all = on_worker([&] { return cookies.all_cookies(); });
    EXPECT_FALSE(all);
    // A store that waited out its full bound before giving up would fail this timing check.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "answered at once, not after the wait's bound";
}

// The application's window "vanu" with a page that reports the notices it is shown.
TEST(DownloadWindow, TheCommandUsesTheWindowsAddressCookiesAndNotices) {
    // HOME and the XDG folders all point into the temporary directory, so the application's data,
    // cache, config and "~/Saved" folder stay inside it.
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() + "/.cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
    clear_proxies();

    HttpServer server;
    // The page defines window.vanuToast, which reports each notice it is shown to the server as a
    // /toast request. It also fetches /ready once the script has run.
    server.page("/app", R"(<!doctype html><html><body><script>
        window.vanuToast = function (msg, action) {
          fetch('/toast?msg=' + encodeURIComponent(msg) + '&action=' + encodeURIComponent(action || ''));
        };
        fetch('/ready');
      </script></body></html>)");
    server.route("/report.pdf", [](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "application/pdf";
        response.body = "%PDF-1.7 report";
        return response;
    });

    platform::ApplicationIdentity identity;
    identity.product_name = "Download Test";
    identity.identifier = "app.vanu.downloadtest";
    auto app = platform::ApplicationBuilder().build(identity);
    ASSERT_TRUE(app.ok()) << app.error();
    VanuConfig config;
    // "~" expands against the HOME set above, giving the home/Saved path the test checks later.
    config.download_dir = "~/Saved";
    manage_multi_window_state(FrameworkConfig{}, config);
    // Registers the last-download state, which the check after the notices reads.
    manage_last_download();

    platform::WindowOptions options;
    // download_file finds its window by this label.
    options.label = "vanu";
    options.start_url = server.url("/app");
    options.page_config_json = "{}";
    options.user_agent = "Mozilla/5.0 DownloadWindowTest";
    auto window = (*app)->open_window(options);
    ASSERT_TRUE(window.ok()) << window.error();
    // /ready means the page script ran, so vanuToast exists before any notice is sent.
    ASSERT_TRUE(pump_until([&] { return server.count("/ready") > 0; }, 20s));
    add_cookie((*window)->web_view(), "session", "abc", "127.0.0.1", "/");

    struct Answer {
        bool done = false;
        std::string json, error;
    };
    // The answer is shared, so both callbacks of every reply() write to the one object the test
    // polls.
    auto answer = std::make_shared<Answer>();
    // Builds a fresh TaskReply for each call, letting the second download reuse the same answer.
    auto reply = [answer] {
        return TaskReply{[answer](std::string json) {
                             answer->json = std::move(json);
                             answer->done = true;
                         },
                         [answer](std::string text) {
                             answer->error = std::move(text);
                             answer->done = true;
                         }};
    };
    DownloadFileParams params;
    params.url = server.url("/report.pdf");
    params.filename = "report.pdf";
    params.user_agent = "Mozilla/5.0 DownloadWindowTest";
    // The fragment is dropped from the sent Referer, as the referer check below shows.
    params.page_url = server.url("/app#section");
    download_file("vanu", params, reply());
    ASSERT_TRUE(pump_until([&] { return answer->done; }, 20s));
    ASSERT_EQ(answer->error, "");
    // A successful download answers with the JSON text null.
    EXPECT_EQ(answer->json, "null");

    const std::string saved = home.path() + "/Saved/report.pdf";
    EXPECT_EQ(test::read_file(saved), "%PDF-1.7 report");
    auto request = server.requests_for("/report.pdf").at(0);
    EXPECT_EQ(request.header("cookie"), "session=abc");
    EXPECT_EQ(request.header("referer"), server.url("/app"));
    EXPECT_EQ(request.header("user-agent"), "Mozilla/5.0 DownloadWindowTest");

    // Two notices are expected: one when the download starts and one when it succeeds.
    ASSERT_TRUE(pump_until([&] { return server.count("/toast") >= 2; }, 10s));
    auto toasts = server.requests_for("/toast");
    EXPECT_EQ(toasts[0].param("msg"), "Start downloading~");
    EXPECT_EQ(toasts[0].param("action"), "");
    EXPECT_EQ(toasts[1].param("msg"), "Download successful, click to show in folder~");
    EXPECT_EQ(toasts[1].param("action"), "reveal_download");

    // The finished notice's command (reveal_download) shows this file.
    EXPECT_EQ(last_download()->get(), saved);

    // A window that closes mid-way loses its notices and cookies, not the download.
    (*window)->destroy();
    // Reset so the wait below sees the second download's own answer.
    answer->done = false;
    download_file("vanu", params, reply());
    ASSERT_TRUE(pump_until([&] { return answer->done; }, 20s));
    EXPECT_EQ(answer->error, "");
    // report.pdf already exists, so the second copy is saved as report-1.pdf.
    EXPECT_EQ(test::read_file(home.path() + "/Saved/report-1.pdf"), "%PDF-1.7 report");
    // header() gives "" for an absent header, so these lines check that no cookie and no Referer
    // were sent once the window was gone.
    EXPECT_EQ(server.requests_for("/report.pdf").at(1).header("cookie"), "");
    EXPECT_EQ(server.requests_for("/report.pdf").at(1).header("referer"), "");
}

}  // namespace
}  // namespace vanu::download
