// The extension host in this process, on the real engine and real GTK windows: what the controller
// hears as views register, the answers of the tab, window and delegate objects, held-back steps,
// the loading messages, and the extension page windows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/extensions/host.h"
#include "app/extensions/host_state.h"
#include "app/extensions/when_ready.h"
#include "command_bridge_fixture.h"
#include "extension_support.h"
#include "webext/controller.h"

namespace {

using namespace std::chrono_literals;
using extension_test::ExtensionsFolder;
using vanu::extensions::current_host;
using vanu::test::pump_for;
using vanu::test::pump_until;
namespace ext = vanu::extensions;
namespace webext = vanu::webext;

// What the controller heard, one line per event, views numbered in the order the test made them.
class Recorder : public webext::ControllerObserver {
public:
    // One line per event, in arrival order; each test clears it between phases so that every
    // expectation covers only the steps since the last clear.
    std::vector<std::string> events;
    // Keys are view pointers. A tab whose view is not a key prints "gone". This includes a closed
    // tab, whose web_view() answers nullptr, as TabOfAGoneViewAnswersNothingButItsWindow checks.
    std::map<WebKitWebView*, int> numbers;

    // Maps a tab to its test number. A null tab (no previous active tab) gives "none", and an
    // unknown view gives "gone". For example, the tab of the view numbered 2 gives "2", so its
    // activation with no previous tab logs "activated 2 after none".
    std::string name(const std::shared_ptr<webext::ExtTab>& tab) {
        if (!tab) return "none";
        auto found = numbers.find(tab->web_view());
        return found == numbers.end() ? "gone" : std::to_string(found->second);
    }
    void window_opened(const std::shared_ptr<webext::ExtWindow>&) override { events.push_back("window opened"); }
    void window_focused(const std::shared_ptr<webext::ExtWindow>&) override { events.push_back("window focused"); }
    void tab_opened(const std::shared_ptr<webext::ExtTab>& tab) override { events.push_back("opened " + name(tab)); }
    void tab_activated(const std::shared_ptr<webext::ExtTab>& tab,
                       const std::shared_ptr<webext::ExtTab>& previous) override {
        events.push_back("activated " + name(tab) + " after " + name(previous));
    }
    // The flag only adds " with its window", so a plain "closed N" line means the controller
    // reported closing as false.
    void tab_closed(const std::shared_ptr<webext::ExtTab>& tab, bool closing) override {
        events.push_back("closed " + name(tab) + (closing ? " with its window" : ""));
    }
};

// Each test gets a fresh extensions folder and recorder. Every window a test creates is listed in
// windows_ so TearDown can destroy what is still open.
class ExtensionHost : public ::testing::Test {
protected:
    // Runs once before this suite's first test, so every GTK and WebKit call below has a started
    // toolkit.
    static void SetUpTestSuite() { bridge_test::start_toolkit_once("vanu-test"); }

    // Only windows still in windows_ are destroyed here; close_window_of removes its window first,
    // so none is destroyed twice.
    void TearDown() override {
        for (GtkWidget* window : windows_) gtk_widget_destroy(window);
        pump_for(50ms);  // the destroyed views' last callbacks run before the next test
    }

    // Makes the host over the folder and waits until every extension has completed loading.
    std::optional<webext::WebViewConfig> start_host(bool wait = true) {
        // The configuration is returned whether or not loading has finished, so tests that pass
        // wait=false can queue steps while extensions are still pending.
        auto config = ext::configuration(folder_.path(), false, "vanu-test");
        // Pumps the main loop until the host exists and its pending count reaches zero. A timeout
        // is recorded as a failure, but the configuration is still returned.
        if (wait) {
            EXPECT_TRUE(pump_until([] { return current_host() && current_host()->pending == 0; }));
        }
        return config;
    }

    // A shown window holding a view made from `config`, numbered `n` for the recorder.
    WebKitWebView* tab_view(const webext::WebViewConfig& config, int n) {
        // The number is stored before the test registers the view, so the recorder can already
        // name the tab in its "opened" event.
        WebKitWebView* view = webext::make_web_view(config);
        recorder_.numbers[view] = n;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // A real default size gives the view a nonzero allocation once shown, which the tab's
        // size() answer relies on in the gone-view test.
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        windows_.push_back(window);
        return view;
    }

    void close_window_of(WebKitWebView* view) {
        // The toplevel is the window tab_view made for this view.
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        // Removed from the list before destroying, so TearDown does not touch a destroyed widget.
        std::erase(windows_, window);
        gtk_widget_destroy(window);
        pump_for(50ms);  // the closed view's last callbacks run here, not in the next step
    }

    ExtensionsFolder folder_;
    Recorder recorder_;
    std::vector<GtkWidget*> windows_;
};

// Registering views turns them into tabs of the host's one window, and closing a view only shows
// up as an event at the next registration.
TEST_F(ExtensionHost, RegisteredViewsAreTabsOfOneWindowAndClosedOnesAreReportedAtTheNextRegistration) {
    folder_.add("marker", "marker");
    auto config = start_host();
    ASSERT_TRUE(config);
    // The observer is attached after loading, so only the events of the registrations below are
    // recorded.
    current_host()->controller->add_observer(&recorder_);

    WebKitWebView* first = tab_view(*config, 1);
    ext::register_web_view(first);
    WebKitWebView* second = tab_view(*config, 2);
    ext::register_web_view(second);
    // Each registration logs opened, activated and window focused, but only the first logs "window
    // opened". The second activation also reads "after none".
    EXPECT_EQ(recorder_.events,
              (std::vector<std::string>{"window opened", "opened 1", "activated 1 after none", "window focused",
                                        "opened 2", "activated 2 after none", "window focused"}));
    recorder_.events.clear();

    // Views built without the host's configuration, or for another controller, are no tabs.
    auto* plain = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    ext::register_web_view(plain);
    webext::Controller other(webext::ControllerConfig::non_persistent());
    WebKitWebView* foreign = WEBKIT_WEB_VIEW(g_object_ref_sink(webext::make_web_view(other.make_web_view_config())));
    ext::register_web_view(foreign);
    // Neither the plain view nor the view built for the other controller produced an event.
    EXPECT_TRUE(recorder_.events.empty());
    g_object_unref(plain);
    g_object_unref(foreign);

    // A closed window's tab leaves the list at once, and is reported closed when the next view
    // registers, before that one opens.
    recorder_.numbers[first] = 0;
    // After the close, tabs() already holds only the second view, while the recorder has still
    // heard nothing.
    close_window_of(first);
    auto tabs = current_host()->window->tabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0]->web_view(), second);
    EXPECT_TRUE(recorder_.events.empty());

    WebKitWebView* third = tab_view(*config, 3);
    // The delayed close comes first. Its tab's view is gone, so the recorder names it "gone", and
    // the closing flag is false.
    ext::register_web_view(third);
    EXPECT_EQ(recorder_.events,
              (std::vector<std::string>{"closed gone", "opened 3", "activated 3 after none", "window focused"}));
    // After the close is reported and the third view is added, all_tabs() counts two.
    EXPECT_EQ(current_host()->window->all_tabs().size(), 2u);
    // Detached before the fixture and its recorder are destroyed.
    current_host()->controller->remove_observer(&recorder_);
}

TEST_F(ExtensionHost, ActiveTabIsTheOneInTheFocusedWindowElseTheFirst) {
    folder_.add("marker", "marker");
    auto config = start_host();
    ASSERT_TRUE(config);
    WebKitWebView* first = tab_view(*config, 1);
    WebKitWebView* second = tab_view(*config, 2);
    ext::register_web_view(first);
    ext::register_web_view(second);
    auto& window = *current_host()->window;
    // The checks below index this snapshot: tabs[0] is the first view and tabs[1] is the second.
    auto tabs = window.live();
    ASSERT_EQ(tabs.size(), 2u);

    // Focus changes come from the window system and arrive asynchronously, hence the pump with a
    // timeout.
    gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(second))));
    ASSERT_TRUE(pump_until([&] { return window.active_tab() == tabs[1]; }, 5s));
    EXPECT_FALSE(tabs[0]->is_selected());
    EXPECT_TRUE(tabs[1]->is_selected());

    // Focus on a window that is no tab: the first live tab counts as active.
    GtkWidget* elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    windows_.push_back(elsewhere);
    gtk_widget_show_all(elsewhere);
    gtk_window_present(GTK_WINDOW(elsewhere));
    ASSERT_TRUE(pump_until([&] { return window.active_tab() == tabs[0]; }, 5s));
    EXPECT_TRUE(tabs[0]->is_selected());
    EXPECT_FALSE(tabs[1]->is_selected());
}

TEST_F(ExtensionHost, TabOfAGoneViewAnswersNothingButItsWindow) {
    folder_.add("marker", "marker");
    auto config = start_host();
    ASSERT_TRUE(config);
    WebKitWebView* view = tab_view(*config, 1);
    // The base URI given here is what the view reports as its URI, and so what tab->url() answers.
    webkit_web_view_load_html(view, "<title>Here</title><p>here</p>", "http://127.0.0.1:9/");
    // Waits for the title and the end of loading before registering, so the tab's answers reflect
    // a finished page.
    ASSERT_TRUE(pump_until([&] { return webkit_web_view_get_title(view) && !webkit_web_view_is_loading(view); }));
    ext::register_web_view(view);
    auto tab = current_host()->window->all_tabs().front();
    EXPECT_EQ(tab->url(), "http://127.0.0.1:9/");
    EXPECT_EQ(tab->title(), "Here");
    EXPECT_TRUE(tab->is_loading_complete());
    EXPECT_GT(tab->size().width, 0);

    // The test keeps the tab through its shared_ptr after its view is destroyed. Every answer then
    // comes back empty except its window.
    close_window_of(view);
    EXPECT_FALSE(tab->is_live());
    EXPECT_EQ(tab->url(), std::nullopt);
    EXPECT_EQ(tab->title(), std::nullopt);
    EXPECT_FALSE(tab->is_loading_complete());
    EXPECT_EQ(tab->size().width, 0);
    EXPECT_EQ(tab->size().height, 0);
    EXPECT_EQ(tab->web_view(), nullptr);
    EXPECT_EQ(tab->window(), current_host()->window);
    EXPECT_FALSE(tab->is_selected());
}

TEST_F(ExtensionHost, DelegateGrantsEveryPromptRefusesTabsAndOpensOptionsAfterAnswering) {
    folder_.add("marker", "marker");
    ASSERT_TRUE(start_host());
    ext::Host& host = *current_host();
    webext::Context& context = *host.contexts.at("marker");

    const std::set<std::string> asked{"tabs", "cookies", "history"};
    // The three prompt kinds get the same set. The checks run right after each call, so the test
    // expects each answer to come back synchronously.
    for (int prompt = 0; prompt < 3; ++prompt) {
        std::optional<std::set<std::string>> granted;
        // Expiry starts as the current time, so an empty value afterwards shows the callback wrote
        // it.
        webext::Expiry expiry = std::chrono::system_clock::now();
        auto done = [&](std::set<std::string> g, webext::Expiry e) { granted = std::move(g), expiry = e; };
        if (prompt == 0) host.delegate->prompt_for_permissions(context, asked, nullptr, done);
        if (prompt == 1) host.delegate->prompt_for_urls(context, asked, nullptr, done);
        if (prompt == 2) host.delegate->prompt_for_match_patterns(context, asked, nullptr, done);
        EXPECT_EQ(granted, asked) << prompt;
        EXPECT_EQ(expiry, std::nullopt) << prompt;
    }

    bool answered = false;
    // The preset tab and "unset" error let the checks below prove the callback replaced both.
    std::shared_ptr<webext::ExtTab> tab = std::make_shared<webext::ExtTab>();  // anything not null
    std::optional<std::string> error = "unset";
    // A new tab is refused by answering synchronously with no tab and no error.
    host.delegate->open_new_tab({}, context, [&](std::shared_ptr<webext::ExtTab> t, std::optional<std::string> e) {
        answered = true, tab = std::move(t), error = std::move(e);
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(tab, nullptr);
    EXPECT_EQ(error, std::nullopt);

    // The delegate reports exactly one window, and it is the host's own window.
    EXPECT_EQ(host.delegate->open_windows(context).size(), 1u);
    EXPECT_EQ(host.delegate->focused_window(context), host.window);

    // The outer optional records whether an answer came; the inner one holds the error, if any.
    std::optional<std::optional<std::string>> options_answer;
    host.delegate->open_options_page(context, [&](std::optional<std::string> e) { options_answer = std::move(e); });
    ASSERT_TRUE(options_answer);
    EXPECT_EQ(*options_answer, std::nullopt);
    EXPECT_TRUE(host.page_windows.empty());  // not before the answer's event has ended
    // The options window appears later from the main loop, under the key of the extension id and
    // an empty page.
    ASSERT_TRUE(pump_until([&] { return host.page_windows.count("marker/") == 1; }, 5s));
}

TEST_F(ExtensionHost, WhenReadyHoldsStepsBackUntilEveryExtensionLoadedThenRunsThemAtOnce) {
    folder_.add("marker", "marker");
    folder_.add_manifest("plain", R"({"manifest_version":2,"name":"Plain","version":"1"})");
    // Captured to check that no "still loading" warning is printed over the whole test.
    testing::internal::CaptureStderr();
    // Not waiting leaves loading pending, so the steps below must be held back.
    ASSERT_TRUE(start_host(false));
    std::vector<int> ran;
    vanu::when_ready([&] { ran.push_back(1); });
    vanu::when_ready([&] { ran.push_back(2); });
    // Both steps are queued, not run, while loading is unfinished.
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(pump_until([&] { return ran.size() == 2; }, 5s));
    // Held steps run in the order they were queued.
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    vanu::when_ready([&] { ran.push_back(3); });
    // Once loading is done, a new step runs synchronously, inside the call.
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    // Their fallbacks find nothing left to run, and say nothing.
    pump_for(3500ms);
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("still loading"), std::string::npos);
}

TEST_F(ExtensionHost, TheStepAfterLoadingRunsOnceAtTheLastCompletionEvenWithNothingHeldBack) {
    folder_.add("marker", "marker");
    // A manifest with no version fails to load, so only the marker extension counts as loaded when
    // the step runs.
    folder_.add_manifest("noversion", R"({"manifest_version":3,"name":"No version"})");
    int runs = 0;
    std::size_t loaded_then = 0;
    // Set before the host starts, so it is in place for the last completion.
    ext::set_after_loading([&] {
        ++runs;
        loaded_then = ext::loaded_contexts().size();
    });
    ASSERT_TRUE(start_host(false));
    // Loading has not completed yet, so the step has not run.
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(pump_until([&] { return runs == 1; }, 5s));
    EXPECT_EQ(loaded_then, 1u);
    // folder_of gives the extension's folder on disk, keyed by its folder name.
    EXPECT_EQ(ext::folder_of("marker"), folder_.file("marker"));
    EXPECT_FALSE(ext::host_is_ephemeral());
    pump_for(200ms);  // a fixed wait: a second run is what must not come
    EXPECT_EQ(runs, 1);
}

TEST_F(ExtensionHost, LoadingGrantsEverythingAskedForAndReportsFoldersThatFail) {
    folder_.add_manifest("asks", R"({"manifest_version":3,"name":"Asks","version":"1",
        "permissions":["storage"],"optional_permissions":["tabs","history"],
        "host_permissions":["https://example.org/*"],"optional_host_permissions":["*://*.example.com/*"]})");
    folder_.add_manifest("noversion", R"({"manifest_version":3,"name":"No version"})");
    // Not usable as host labels and alike in their first 28 bytes: each still has a base URL of its own.
    const std::string prefix(28, 'Q');
    folder_.add_manifest(prefix + "one", R"({"manifest_version":2,"name":"One","version":"1"})");
    folder_.add_manifest(prefix + "two", R"({"manifest_version":2,"name":"Two","version":"1"})");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start_host());
    std::string messages = testing::internal::GetCapturedStderr();

    ext::Host& host = *current_host();
    const webext::Context& asks = *host.contexts.at("asks");
    // The folder name becomes the host part of the extension's base URL.
    EXPECT_EQ(asks.base_url(), "webkit-extension://asks/");
    // Optional permissions are checked too: they are granted explicitly at load, like required
    // ones.
    for (const char* permission : {"storage", "tabs", "history"})
        EXPECT_EQ(asks.permission_status(permission), webext::PermissionStatus::GrantedExplicitly) << permission;
    for (const char* pattern : {"https://example.org/*", "*://*.example.com/*"})
        EXPECT_EQ(asks.permission_status(*webext::MatchPattern::parse(pattern)),
                  webext::PermissionStatus::GrantedExplicitly)
            << pattern;

    // A folder whose manifest cannot be read is reported by name and gets no context.
    EXPECT_NE(messages.find("[Vanu] Could not read the extension noversion: "), std::string::npos) << messages;
    EXPECT_EQ(host.contexts.count("noversion"), 0u);
    // Asserted so that the at() calls below cannot throw on a missing context.
    ASSERT_EQ(host.contexts.count(prefix + "one") + host.contexts.count(prefix + "two"), 2u) << messages;
    EXPECT_NE(host.contexts.at(prefix + "one")->base_url(), host.contexts.at(prefix + "two")->base_url());
    // Neither long folder name triggers a load failure message.
    EXPECT_EQ(messages.find("Could not load"), std::string::npos) << messages;
}

TEST_F(ExtensionHost, PageWindowsAreOnePerPageReusedWhileOpenAndReplacedOnceClosed) {
    folder_.add("marker", "marker");
    folder_.add_manifest("bare", R"({"manifest_version":3,"name":"Bare","version":"1"})");
    folder_.add_manifest("away", R"({"manifest_version":3,"name":"Away","version":"1",
        "action":{"default_popup":"https://example.org/page.html"}})");
    folder_.add_manifest("noversion", R"({"manifest_version":3,"name":"Broken","options_page":"o.html"})");
    folder_.add_manifest("settings", R"({"manifest_version":3,"name":"Settings","version":"1",
        "options_ui":{"page":"options.html"}})");
    ASSERT_TRUE(start_host());
    ext::Host& host = *current_host();

    // open_page answers the page the menu would show for an extension; an unknown id gets none.
    EXPECT_EQ(ext::open_page("marker"), "popup.html");
    EXPECT_EQ(ext::open_page("unknown"), std::nullopt);
    // Page windows are keyed by "id/page".
    ext::show_page("marker", "popup.html");
    ASSERT_EQ(host.page_windows.count("marker/popup.html"), 1u);
    vanu::platform::PageWindow* shown = host.page_windows["marker/popup.html"].get();
    EXPECT_STREQ(gtk_window_get_title(shown->gtk_window()), "Page Marker");
    ASSERT_TRUE(pump_until([&] {
        const char* uri = webkit_web_view_get_uri(shown->web_view());
        return uri && std::string(uri) == "webkit-extension://marker/popup.html";
    }));
    int width = 0, height = 0;
    // New page windows have a default size of 420 by 620.
    gtk_window_get_default_size(shown->gtk_window(), &width, &height);
    EXPECT_EQ(width, 420);
    EXPECT_EQ(height, 620);

    // Shown again while open: the same window; minimised, it is restored.
    ext::show_page("marker", "popup.html");
    EXPECT_EQ(host.page_windows["marker/popup.html"].get(), shown);
    // Activation goes through the window system, so it is awaited.
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(shown->gtk_window()); }, 5s));
    gtk_window_iconify(shown->gtk_window());
    ASSERT_TRUE(pump_until([&] { return shown->is_minimized(); }, 5s));
    ext::show_page("marker", "popup.html");
    EXPECT_EQ(host.page_windows["marker/popup.html"].get(), shown);
    EXPECT_TRUE(pump_until([&] { return !shown->is_minimized() && gtk_window_is_active(shown->gtk_window()); }, 5s));
    // Its options page is another key, so another window.
    ext::show_page("marker", std::nullopt);
    ASSERT_EQ(host.page_windows.count("marker/"), 1u);
    EXPECT_NE(host.page_windows["marker/"].get(), shown);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(host.page_windows["marker/"]->web_view())),
              "webkit-extension://marker/options.html");

    // Closed by the user: hidden, kept, and replaced by the next showing.
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(shown->gtk_window()))));
    gtk_main_do_event(close);
    gdk_event_free(close);
    // The closed window is hidden, not destroyed, and its entry still points to it.
    EXPECT_TRUE(pump_until([&] { return !shown->is_visible(); }, 20s));
    EXPECT_EQ(host.page_windows["marker/popup.html"].get(), shown);
    ext::show_page("marker", "popup.html");
    // Showing the page after the close puts a new visible window under the same key.
    EXPECT_NE(host.page_windows["marker/popup.html"].get(), shown);
    EXPECT_TRUE(host.page_windows["marker/popup.html"]->is_visible());

    // The menu's page of an extension whose only page is its options page, and the options page
    // the extension asks for: one page, two keys, two windows.
    ASSERT_EQ(ext::open_page("settings"), "options.html");
    ext::show_page("settings", "options.html");
    ext::show_page("settings", std::nullopt);
    // Both keys got their own window, even though both show options.html.
    ASSERT_EQ(host.page_windows.count("settings/options.html") + host.page_windows.count("settings/"), 2u);
    EXPECT_NE(host.page_windows["settings/options.html"].get(), host.page_windows["settings/"].get());
    for (const char* key : {"settings/options.html", "settings/"}) {
        EXPECT_TRUE(host.page_windows[key]->is_visible()) << key;
        EXPECT_STREQ(gtk_window_get_title(host.page_windows[key]->gtk_window()), "Settings") << key;
    }

    // A loaded extension without an installed record gets an empty title.
    host.extensions.clear();
    ext::show_page("bare", "index.html");
    EXPECT_STREQ(gtk_window_get_title(host.page_windows.at("bare/index.html")->gtk_window()), "");

    testing::internal::CaptureStderr();
    // Three refusals: an extension that never loaded, an options request for an extension without
    // one, and a popup outside the extension.
    ext::show_page("noversion", "o.html");
    ext::show_page("bare", std::nullopt);
    ext::show_page("away", "https://example.org/page.html");
    std::string messages = testing::internal::GetCapturedStderr();
    // Each refusal prints exactly one line, in call order.
    EXPECT_EQ(messages,
              "[Vanu] The extension noversion is not loaded\n"
              "[Vanu] The extension bare has no page to show\n"
              "[Vanu] The extension away has no page to show\n");
    // None of the refused requests left an entry in page_windows.
    EXPECT_EQ(host.page_windows.count("noversion/o.html") + host.page_windows.count("bare/") +
                  host.page_windows.count("away/https://example.org/page.html"),
              0u);
}

}  // namespace
