// tabs.reload, goBack, goForward, captureVisibleTab and detectLanguage, and i18n.detectLanguage,
// on real web views: the page really reloads and moves through its history, the picture is what
// the view shows, and languages are told for pages in two languages.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>

#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

// Fixture for the tab view tests: it adds four pages to the base fixture's server_, and loads_
// counts the requests to /counted so that a test can see each real reload; it is atomic because
// the route handler and the test body both use it.
class ExtensionTabView : public FixtureExtensionTest {
protected:
    void SetUp() override {
        // The base setup runs first; the routes below are added to its server_.
        FixtureExtensionTest::SetUp();
        // Each request raises loads_ before the body is built, so the n-th load has the title
        // "load n": opening the tab gives "load 1" and the three reloads below give "load 2" to
        // "load 4".
        server_.route("/counted", [this](const vanu::test::HttpRequest&) {
            ++loads_;
            vanu::test::HttpResponse response;
            response.body = "<!doctype html><title>load " + std::to_string(loads_.load()) + "</title>";
            return response;
        });
        // No margin and a green background, so the capture test can sample green just inside the
        // bottom-left corner, below the text.
        server_.page("/english.html",
                     "<!doctype html><html><title>English</title><body style='margin:0;background:#00ff00'>"
                     "<p>The library opens at nine in the morning and closes late in the evening, so students "
                     "can read and study there for most of the day without being disturbed.</p>");
        // The text is French but the page declares lang=en, so detectLanguage must go by the text
        // and answer "fr".
        server_.page("/french.html",
                     "<!doctype html><html lang=en><title>French</title><body>"
                     "<p>La bibliothèque ouvre à neuf heures du matin et ferme tard le soir, de sorte que les "
                     "étudiants peuvent y lire et travailler pendant presque toute la journée sans être "
                     "dérangés.</p>");
        // Too little text to judge, so the declared pt-BR decides, and "pt" is expected.
        server_.page("/short.html", "<!doctype html><html lang=pt-BR><title>x</title><body>ok");
    }
    std::atomic<int> loads_{0};
};

TEST_F(ExtensionTabView, ReloadAndHistoryMoveTheTab) {
    WebKitWebView* background = load_fixture("tabview", "tab-view");
    ASSERT_TRUE(background);
    WebKitWebView* tab = open_tab(server_.url("/counted"));
    const std::string id = tab_arg(tab);
    // One load after opening is the baseline that the reload titles count on.
    EXPECT_EQ(loads_, 1);

    // Each form must add exactly one load; the last call names no tab and still has to reach this
    // tab, the one just opened.
    for (const auto& [call, title] : {std::pair{"chrome.tabs.reload(" + id + ")", "load 2"},
                                      {"chrome.tabs.reload(" + id + ", {bypassCache: true})", "load 3"},
                                      {"chrome.tabs.reload({bypassCache: true})", "load 4"}}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(run(background, "return await " + call + " === undefined;"), true);
        EXPECT_TRUE(wait_for(tab, "document.title === '" + std::string(title) + "'"));
    }

    // A second history entry, so goBack returns to /counted and goForward comes back here.
    ASSERT_TRUE(load(tab, server_.url("/english.html")));
    EXPECT_EQ(
        run(background, "return await new Promise((done) => chrome.tabs.goBack(" + id + ", done)) === undefined;"),
        true);
    EXPECT_TRUE(wait_for(tab, "location.pathname === '/counted'"));
    // Only the navigation matters; the returned 0 is ignored.
    run(background, "await chrome.tabs.goForward(" + id + "); return 0;");
    EXPECT_TRUE(wait_for(tab, "location.pathname === '/english.html'"));

    struct Case {
        std::string call;
        std::string error;
    };
    // After goForward the tab is on its last entry, so a further goForward has no next page; the
    // first two errors come through lastError, while a string tab id fails the signature check and
    // throws.
    const Case bad[] = {
        {"chrome.tabs.goForward(" + id + ", cb)", "Cannot find a next page in history."},
        {"chrome.tabs.goBack(9999, cb)", "No tab with id: 9999."},
        {"chrome.tabs.reload('x', cb)",
         "threw Error in invocation of tabs.reload(optional integer tabId, optional object reloadProperties, "
         "optional function callback): No matching signature."},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.call);
        // cb resolves with lastError's message, or with undefined when there is none; a
        // synchronous throw is caught and given the "threw " prefix.
        EXPECT_EQ(run(background,
                      "try { return await new Promise((done) => { const cb = () => "
                      "done(chrome.runtime.lastError && chrome.runtime.lastError.message); " +
                          c.call + "; }); } catch (e) { return 'threw ' + e.message; }"),
                  c.error);
    }
}

// The decoded picture of a data: address.
GdkPixbuf* decode(const std::string& data_url, const std::string& prefix) {
    // rfind(prefix, 0) is a starts-with test; on a mismatch the first 40 characters are shown and
    // nullptr is returned.
    EXPECT_EQ(data_url.rfind(prefix, 0), 0u) << data_url.substr(0, 40);
    if (data_url.rfind(prefix, 0) != 0) return nullptr;
    gsize size = 0;
    guchar* bytes = g_base64_decode(data_url.c_str() + prefix.size(), &size);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Errors are ignored here: bytes that are not an image leave the loader without a pixbuf,
    // decode returns nullptr, and the caller's ASSERT reports it.
    gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_free(bytes);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf, so it is referenced before the loader is released; the caller
    // owns that reference and must unref it.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

TEST_F(ExtensionTabView, CaptureGivesWhatTheViewShows) {
    WebKitWebView* background = load_fixture("tabview", "tab-view");
    ASSERT_TRUE(background);
    WebKitWebView* tab = open_tab(server_.url("/english.html"));
    // The predicate is never true, so this pumps events for the full 300 ms and the page is
    // painted before any capture.
    pump_until([] { return false; }, std::chrono::milliseconds(300));  // painted

    for (const auto& [call, prefix] :
         {std::pair{"chrome.tabs.captureVisibleTab()", "data:image/jpeg;base64,"},
          {"chrome.tabs.captureVisibleTab(null, {format: 'png'})", "data:image/png;base64,"},
          {"chrome.tabs.captureVisibleTab(chrome.windows.WINDOW_ID_CURRENT, {format: 'jpeg', quality: 50})",
           "data:image/jpeg;base64,"}}) {
        SCOPED_TRACE(call);
        const json url = run(background, std::string("return await ") + call + ";");
        ASSERT_TRUE(url.is_string()) << url;
        GdkPixbuf* picture = decode(url.get<std::string>(), prefix);
        ASSERT_TRUE(picture);
        // The picture must be the view's allocated size, no more and no less.
        EXPECT_EQ(gdk_pixbuf_get_width(picture), gtk_widget_get_allocated_width(GTK_WIDGET(tab)));
        EXPECT_EQ(gdk_pixbuf_get_height(picture), gtk_widget_get_allocated_height(GTK_WIDGET(tab)));
        // The page's green background, below its text.
        const guchar* pixel = gdk_pixbuf_get_pixels(picture) +
                              (gdk_pixbuf_get_height(picture) - 5) * gdk_pixbuf_get_rowstride(picture) +
                              5 * gdk_pixbuf_get_n_channels(picture);
        // Loose bounds accept JPEG's colour error, including at quality 50.
        EXPECT_LT(pixel[0], 30);
        EXPECT_GT(pixel[1], 220);
        EXPECT_LT(pixel[2], 30);
        g_object_unref(picture);
    }

    // A page the extension has no host permission for is not captured.
    ASSERT_TRUE(load(tab, "http://localhost:" + server_.url("/english.html").substr(17)));
    // The rejected promise throws, and its message is returned.
    EXPECT_EQ(run(background,
                  "try { await chrome.tabs.captureVisibleTab(); return 'captured'; } catch (e) { return "
                  "e.message; }"),
              "Either the '<all_urls>' or 'activeTab' permission is required.");
}

TEST_F(ExtensionTabView, LanguagesAreToldInTwoLanguages) {
    WebKitWebView* background = load_fixture("tabview", "tab-view");
    ASSERT_TRUE(background);
    WebKitWebView* english = open_tab(server_.url("/english.html"));
    WebKitWebView* french = open_tab(server_.url("/french.html"));
    WebKitWebView* shortish = open_tab(server_.url("/short.html"));

    // The page's text decides where it is clear, even against the declared language; else the
    // declared one.
    for (const auto& [view, language] : {std::pair{english, "en"}, {french, "fr"}, {shortish, "pt"}}) {
        SCOPED_TRACE(language);
        EXPECT_EQ(run(background, "return await chrome.tabs.detectLanguage(" + tab_arg(view) + ");"), language);
    }
    // Content scripts: the percentages of each language.
    for (const auto& [view, language] : {std::pair{english, "en"}, {french, "fr"}}) {
        // Each page's content script reports its own detection result; the top language must cover
        // at least 90 percent.
        const json found = wait_for_data(view, "language");
        EXPECT_EQ(found["isReliable"], true) << found;
        EXPECT_EQ(found["languages"][0]["language"], language) << found;
        EXPECT_GE(found["languages"][0]["percentage"].get<int>(), 90) << found;
    }
    // Empty text is not an error: it gives an unreliable result with no languages.
    EXPECT_EQ(run(background, "return await chrome.i18n.detectLanguage('');"),
              json::parse(R"({"isReliable": false, "languages": []})"));
    // A number fails the signature check synchronously, so the call throws without being awaited.
    EXPECT_EQ(
        run(background, "try { chrome.i18n.detectLanguage(5); return 'accepted'; } catch (e) { return e.message; }"),
        "Error in invocation of i18n.detectLanguage(string text, optional function callback): No matching "
        "signature.");
}

}  // namespace
}  // namespace ext_api_test
