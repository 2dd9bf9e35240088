// The main event script's download share in a real web view: which links become downloads and
// under which names, what download_file is asked, the fallbacks when it refuses, and the context
// menu. The native handle is a stand-in that records each call and answers as the test says, so
// the page side is seen exactly; the engine's own downloads are caught and cancelled.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_process.h"
#include "fake_dbus_services.h"
#include "http_server.h"
#include "main_loop.h"
#include "vanu_scripts.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace vanu {
namespace {

using test::HttpServer;
using test::pump_until;

// Stands in for the native handle: records every call in window.__calls and answers with
// window.__reply ({reject: text} or nothing for null).
constexpr const char* kNativeStandIn = R"JS(
(function () {
  window.__calls = window.__calls || [];
  function invoke(command, args) {
    window.__calls.push({ command: command, args: args });
    const reply = window.__reply;
    return reply && "reject" in reply ? Promise.reject(reply.reject) : Promise.resolve(null);
  }
  const appWindow = {
    close: () => Promise.resolve(), startDragging: () => Promise.resolve(),
    isFullscreen: () => Promise.resolve(false), setFullscreen: () => Promise.resolve(),
  };
  window.__VANU_NATIVE__ = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    window: Object.freeze({ getCurrentWindow: () => appWindow }),
    shell: Object.freeze({ open: (path) => invoke("plugin:shell|open", { path: path }) }),
  });
})();
)JS";

class DownloadPageScript : public ::testing::Test {
protected:
    void SetUp() override {
        // gtk_init_check returns false when no display can be opened, and the ASSERT then ends the
        // test before any widget is made.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // The fixture page is registered before any test calls open(), which loads "/links.html"
        // from this server.
        server_.page("/links.html",
                     test::read_file(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/downloads/links.html"));
    }

    void TearDown() override {
        // Destroying the toplevel also destroys view_, its child; context_ needs its own unref
        // because open() keeps the reference from webkit_web_context_new_ephemeral. The null
        // checks cover a test that failed before or inside open().
        if (window_) gtk_widget_destroy(window_);
        if (context_) g_object_unref(context_);
    }

    // Opens the fixture page with the page scripts in the program's order, the native handle
    // replaced by the stand-in.
    void open(const char* language = nullptr) {
        // An ephemeral context keeps no cookies or cache on disk, so each test starts from an
        // empty state.
        context_ = webkit_web_context_new_ephemeral();
        // The preferred-language list changes only when a language is given;
        // ChineseReadersGetChineseTexts passes "zh-TW" and then checks that navigator.language
        // reports it.
        if (language) {
            const char* languages[] = {language, nullptr};
            webkit_web_context_set_preferred_languages(context_, languages);
        }
        // Every download the engine itself starts is recorded by its request URI and cancelled at
        // once, so engine_downloads_ shows when the page script left a link to the engine instead
        // of calling download_file, and nothing reaches the disk.
        g_signal_connect(
            context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                // self is the fixture passed as user data below; the connection ends with
                // context_, which TearDown releases while the fixture still exists.
                auto* test = static_cast<DownloadPageScript*>(self);
                test->engine_downloads_.push_back(webkit_uri_request_get_uri(webkit_download_get_request(download)));
                webkit_download_cancel(download);
            }),
            this);
        WebKitUserContentManager* scripts = webkit_user_content_manager_new();
        // The user script is built from a copy of the text and the manager takes its own
        // reference, so both the temporary string and the script reference can go at once.
        auto add = [&](std::string_view source, bool all_frames) {
            std::string text(source);
            WebKitUserScript* script = webkit_user_script_new(
                text.c_str(), all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(scripts, script);
            webkit_user_script_unref(script);
        };
        // Scripts injected at document start run in the order added, so kNativeStandIn is in place
        // before event_js runs. The three link scripts go into every frame; the native handle and
        // the event script go only into the top frame.
        add(scripts::link_policy_js, true);
        add(scripts::auth_links_js, true);
        add(scripts::frame_links_js, true);
        add(kNativeStandIn, false);
        add(scripts::event_js, false);
        // The context and content manager are set at construction, because the view takes both
        // only as construct-time properties; the view then holds scripts, so the local reference
        // is dropped.
        view_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", scripts, nullptr));
        g_object_unref(scripts);
        // The view is shown in an 800x600 toplevel so it has a laid-out viewport;
        // getBoundingClientRect and innerWidth/innerHeight in the menu tests depend on it.
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        webkit_web_view_load_uri(view_, server_.url("/links.html").c_str());
        // Both the path and readyState must match, e.g. "/links.html interactive" keeps the
        // polling going, so no helper runs before the fixture page and its scripts have fully
        // loaded.
        ASSERT_TRUE(pump_until(
            [&] { return eval("location.pathname + ' ' + document.readyState") == "/links.html complete"; }, 20s));
    }

    // Runs script text in the page and gives its value as text ("" on failure).
    std::string eval(const std::string& source) {
        // The callback writes into this stack object through the data pointer; pump_until below
        // spins the main loop for up to 10 s until done is set.
        struct State {
            bool done = false;
            std::string value;
        } state;
        // A length of -1 means the source is NUL-terminated; a null world name runs it in the
        // page's default world, where window.__calls and the page scripts live.
        webkit_web_view_evaluate_javascript(
            view_, source.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* object, GAsyncResult* result, gpointer data) {
                auto* s = static_cast<State*>(data);
                // A script error makes the finish call return null, and an undefined result is
                // skipped, so both give ""; helpers that need a value return it as a string.
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
                if (value) {
                    if (!jsc_value_is_undefined(value)) {
                        char* text = jsc_value_to_string(value);
                        s->value = text;
                        g_free(text);
                    }
                    g_object_unref(value);
                }
                s->done = true;
            },
            &state);
        pump_until([&] { return state.done; }, 10s);
        return state.value;
    }

    // Parsing "" throws, so when eval fails or window.__calls is missing the test errors out
    // instead of comparing against an empty list.
    json calls() { return json::parse(eval("JSON.stringify(window.__calls)")); }
    // Truncating in place keeps the same array that invoke in kNativeStandIn pushes to; the
    // trailing 0 gives the script a plain value.
    void clear_calls() { eval("window.__calls.length = 0; 0"); }

    // Waits until the page has recorded `count` calls, then gives them.
    json wait_calls(std::size_t count) {
        // Returns as soon as at least count entries are seen, or the last read after 10 s, so
        // callers assert the exact size themselves.
        json seen;
        pump_until(
            [&] {
                seen = calls();
                return seen.size() >= count;
            },
            10s);
        return seen;
    }

    // id is put unescaped into a single-quoted script string, so it must contain no quote.
    void click(const std::string& id) { eval("document.getElementById('" + id + "').click(); 0"); }

    // Right-clicks the element (at x, y in the viewport when given, else its middle); true when the
    // page script took the event for its own menu.
    bool right_click(const std::string& id, std::optional<std::pair<int, int>> at = std::nullopt) {
        // By default the point is the element's centre in viewport coordinates; a given pair is
        // used as clientX/clientY unchanged.
        std::string where = at ? std::to_string(at->first) + ", " + std::to_string(at->second)
                               : "r.left + r.width / 2, r.top + r.height / 2";
        // dispatchEvent returns false when a listener called preventDefault on the cancelable
        // event, so "true" means the page script claimed the right-click; otherwise it was left to
        // the engine.
        return eval("(() => { const el = document.getElementById('" + id +
                    "'); const r = el.getBoundingClientRect(); const [x, y] = [" + where +
                    "]; return String(!el.dispatchEvent(new MouseEvent('contextmenu', "
                    "{ bubbles: true, cancelable: true, clientX: x, clientY: y }))); })()") == "true";
    }

    // The shown menu: its items, or null when none is shown.
    json menu() {
        // The script returns the text 'null' when the menu element is missing or hidden, which
        // parses to JSON null; otherwise it gives the item texts, the menu's box and the viewport
        // size for the corner test.
        return json::parse(
            eval("(() => { const m = document.getElementById('vanu-context-menu');"
                 " if (!m || m.style.display === 'none') return 'null';"
                 " const r = m.getBoundingClientRect();"
                 " return JSON.stringify({ items: [...m.children].map((c) => c.textContent), left: r.left, top: r.top,"
                 " right: r.right, bottom: r.bottom, width: innerWidth, height: innerHeight }); })()"));
    }

    // The child whose text equals item exactly is clicked; with no match, find gives undefined,
    // the click throws and eval returns "".
    void choose(const std::string& item) {
        eval("[...document.getElementById('vanu-context-menu').children].find((c) => c.textContent === '" + item +
             "').click(); 0");
    }

    std::string url(const std::string& path) const { return server_.url(path); }

    HttpServer server_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    // Filled by the download-started handler in arrival order, so front() is the first engine
    // download.
    std::vector<std::string> engine_downloads_;
};

// Each file link must give exactly one download_file call with the absolute URL, the derived name
// and the page's language, user agent and URL. "encoded" is percent-decoded to UTF-8, while
// "slashes" keeps %2F as text, so its name holds no path separator.
TEST_F(DownloadPageScript, FileLinksGoToDownloadFileWithTheirNames) {
    open();
    const std::string language = eval("navigator.language");
    const std::string agent = eval("navigator.userAgent");
    const std::string page = url("/links.html");
    struct Case {
        std::string id;
        std::string url;
        std::string filename;  // "*" for a generated name: image-<time>.png
    } cases[] = {
        {"pdf", url("/files/report.pdf"), "report.pdf"},
        {"upper", url("/files/README.TXT"), "README.TXT"},
        {"tar", url("/files/archive.tar.gz"), "archive.tar.gz"},
        {"encoded", url("/files/r%C3%A9sum%C3%A9.pdf"), "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"slashes", url("/files/%2Fetc%2Fpasswd.pdf"), "%2Fetc%2Fpasswd.pdf"},
        {"attribute", url("/files/data.json"), "named.json"},
        {"path", url("/files/download/latest"), "*"},
        {"query", url("/view?attachment=1"), "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        clear_calls();
        click(c.id);
        json seen = wait_calls(1);
        ASSERT_EQ(seen.size(), 1u) << seen.dump();
        EXPECT_EQ(seen[0]["command"], "download_file");
        const json& params = seen[0]["args"]["params"];
        EXPECT_EQ(params["url"], c.url);
        // These names are generated from the time, so only the "image-" prefix and ".png" suffix
        // are checked.
        if (c.filename == "*") {
            std::string name = params["filename"];
            EXPECT_TRUE(name.starts_with("image-") && name.ends_with(".png")) << name;
        } else {
            EXPECT_EQ(params["filename"], c.filename);
        }
        EXPECT_EQ(params["language"], language);
        EXPECT_EQ(params["user_agent"], agent);
        EXPECT_EQ(params["page_url"], page);
    }
    // Media, web formats and pages stay with the page.
    for (const char* id : {"photo", "json", "page"}) {
        SCOPED_TRACE(id);
        clear_calls();
        click(id);
        json seen = wait_calls(1);
        ASSERT_EQ(seen.size(), 1u) << seen.dump();
        EXPECT_TRUE(seen[0].contains("pageClick")) << seen.dump();
    }
    // None of the clicks above may have reached the engine's own download path.
    EXPECT_TRUE(engine_downloads_.empty());
}

TEST_F(DownloadPageScript, RefusalsFallBackOrShowTheFailureNotice) {
    open();
    // Pages outside the permission set: the engine downloads the file itself.
    eval("window.__reply = { reject: 'Command download_file not allowed by ACL' }; 0");
    click("pdf");
    ASSERT_TRUE(pump_until([&] { return !engine_downloads_.empty(); }, 10s));
    EXPECT_EQ(engine_downloads_.front(), url("/files/report.pdf"));
    EXPECT_EQ(calls().size(), 1u) << "no failure notice";

    // Any other refusal: the failure notice, no engine download.
    clear_calls();
    engine_downloads_.clear();
    eval("window.__reply = { reject: 'Download failed with HTTP status 404 Not Found' }; 0");
    click("tar");
    // Two entries are expected in order: the refused download_file call, then the notification
    // built from the link's file name.
    json seen = wait_calls(2);
    ASSERT_EQ(seen.size(), 2u) << seen.dump();
    EXPECT_EQ(seen[1], (json{{"notification", "Download Error"}, {"body", "Download failed: archive.tar.gz"}}));
    // "not allowed" for another command is not this command's refusal.
    clear_calls();
    // Only a refusal of download_file itself triggers the engine fallback: this text names
    // download_files, so the notice path runs and engine_downloads_, cleared above, stays empty.
    eval("window.__reply = { reject: 'Command download_files not allowed by ACL' }; 0");
    click("pdf");
    seen = wait_calls(2);
    EXPECT_EQ(seen.size(), 2u) << seen.dump();
    EXPECT_TRUE(engine_downloads_.empty());

    // A page that asks for the engine's downloads gets them for its own origin.
    clear_calls();
    // Clearing __reply makes invoke resolve again; with vanuNativeDownloads set the script makes
    // no native call and the engine fetches the link.
    eval("window.__reply = undefined; window.vanuNativeDownloads = true; 0");
    click("encoded");
    ASSERT_TRUE(pump_until([&] { return !engine_downloads_.empty(); }, 10s));
    EXPECT_EQ(engine_downloads_.front(), url("/files/r%C3%A9sum%C3%A9.pdf"));
    EXPECT_TRUE(calls().empty());
}

TEST_F(DownloadPageScript, ContextMenuOffersWhatIsUnderThePointer) {
    open();
    struct Case {
        std::string id;
        std::vector<std::string> items;  // empty: the engine's own menu
    } cases[] = {
        {"image-in-link", {"Download Image", "Copy Address", "Open in Browser"}},
        {"background-child", {"Download Image", "Copy Address", "Open in Browser"}},
        {"video", {"Download Video", "Copy Address", "Open in Browser"}},
        {"pdf", {"Download File", "Copy Address", "Open in Browser"}},
        {"page", {"Copy Address", "Open in Browser"}},
        {"text", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The event must be claimed exactly when a menu is expected; for "text" neither the page
        // menu nor preventDefault may happen.
        bool taken = right_click(c.id);
        EXPECT_EQ(taken, !c.items.empty());
        json shown = menu();
        if (c.items.empty()) {
            EXPECT_TRUE(shown.is_null()) << shown.dump();
        } else {
            ASSERT_FALSE(shown.is_null());
            EXPECT_EQ(shown["items"], json(c.items));
        }
        // Hiding the menu after each case keeps menu() from seeing the previous case's menu.
        eval("document.body.click(); 0");  // any click hides it
        EXPECT_TRUE(menu().is_null());
    }

    // The items do what they say.
    clear_calls();
    // For an image inside a link, Download Image takes the image's own address, photo.png, not the
    // link's.
    right_click("image-in-link");
    choose("Download Image");
    EXPECT_TRUE(menu().is_null());
    json seen = wait_calls(1);
    ASSERT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_EQ(seen[0]["args"]["params"]["url"], url("/img/photo.png"));
    EXPECT_EQ(seen[0]["args"]["params"]["filename"], "photo.png");

    clear_calls();
    // The image comes from the element's CSS background, and the file name is the URL's last
    // segment.
    right_click("background");
    choose("Download Image");
    seen = wait_calls(1);
    ASSERT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_EQ(seen[0]["args"]["params"]["url"], url("/img/bg.webp"));
    EXPECT_EQ(seen[0]["args"]["params"]["filename"], "bg.webp");

    clear_calls();
    right_click("pdf");
    choose("Open in Browser");
    seen = wait_calls(1);
    ASSERT_EQ(seen.size(), 1u) << seen.dump();
    // Open in Browser goes through shell.open, which kNativeStandIn records as plugin:shell|open
    // with the path.
    EXPECT_EQ(seen[0], (json{{"command", "plugin:shell|open"}, {"args", {{"path", url("/files/report.pdf")}}}}));

    // Data images are saved by the engine, under a name made from their type.
    clear_calls();
    // A data URL has no file name, so the script leaves it to the engine and makes no native call.
    right_click("data-image");
    choose("Download Image");
    ASSERT_TRUE(pump_until([&] { return !engine_downloads_.empty(); }, 10s));
    EXPECT_TRUE(engine_downloads_.front().starts_with("data:image/svg+xml;base64,"));
    EXPECT_TRUE(calls().empty());

    // Escape hides the menu too.
    right_click("pdf");
    ASSERT_FALSE(menu().is_null());
    eval("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); 0");
    EXPECT_TRUE(menu().is_null());
}

TEST_F(DownloadPageScript, MenuNearTheCornerOpensUpAndToTheLeft) {
    open();
    const int width = std::stoi(eval("String(innerWidth)"));
    const int height = std::stoi(eval("String(innerHeight)"));
    // The pointer is 5 px from the bottom-right corner; the menu must end at the pointer, within 1
    // px, instead of starting there, so it stays inside the viewport.
    ASSERT_TRUE(right_click("pdf", std::pair{width - 5, height - 5}));
    json shown = menu();
    ASSERT_FALSE(shown.is_null());
    EXPECT_LE(shown["right"].get<double>(), width);
    EXPECT_LE(shown["bottom"].get<double>(), height);
    EXPECT_NEAR(shown["right"].get<double>(), width - 5, 1.0);
    EXPECT_NEAR(shown["bottom"].get<double>(), height - 5, 1.0);

    // Near the top-left the menu opens at the pointer; the second right-click must reuse the one
    // menu element instead of adding another.
    ASSERT_TRUE(right_click("pdf", std::pair{10, 10}));
    shown = menu();
    EXPECT_NEAR(shown["left"].get<double>(), 10, 1.0);
    EXPECT_NEAR(shown["top"].get<double>(), 10, 1.0);
    EXPECT_EQ(eval("String(document.querySelectorAll('#vanu-context-menu').length)"), "1");
}

TEST_F(DownloadPageScript, ChineseReadersGetChineseTexts) {
    open("zh-TW");
    ASSERT_EQ(eval("navigator.language"), "zh-TW");
    ASSERT_TRUE(right_click("image-in-link"));
    EXPECT_EQ(menu()["items"], json({"下载图片", "复制地址", "浏览器打开"}));
    ASSERT_TRUE(right_click("pdf"));
    EXPECT_EQ(menu()["items"], json({"下载文件", "复制地址", "浏览器打开"}));

    clear_calls();
    // 'boom' is not a not-allowed refusal, so choosing the item takes the failure-notice path, in
    // the page's language.
    eval("window.__reply = { reject: 'boom' }; 0");
    // The menu opened by the right-click on "pdf" above is still shown, so its item can be chosen
    // directly.
    choose("下载文件");
    json seen = wait_calls(2);
    ASSERT_EQ(seen.size(), 2u) << seen.dump();
    EXPECT_EQ(seen[1], (json{{"notification", "下载错误"}, {"body", "下载失败: report.pdf"}}));
}

}  // namespace
}  // namespace vanu
