// What an extension may not do with the permissions it holds, tried by hostile fixture extensions:
// addresses it may not send a tab to, pages it may not reach, texts it may not dress up.
#include "app_process.h"
#include "extension_api_support.h"

// After the test headers: X11's macros would break theirs.
#include <gdk/gdkx.h>

namespace ext_api_test {
namespace {

class ExtensionLimitsTest : public ExtensionApiTest {};

// Only "tabs": enough to move a tab, nothing more.
Files navigator_v3() {
    return {
        {"manifest.json", R"({"manifest_version": 3, "name": "Navigator", "version": "1.0",
  "permissions": ["tabs"], "background": {"service_worker": "bg.js"}})"},
        {"bg.js", "self.go = (id, url) => chrome.tabs.update(id, {url}).then((t) => 'moved', (e) => e.message);"},
        {"page.html", "<!doctype html><title>Own page</title>"},
    };
}

TEST_F(ExtensionLimitsTest, TabsUpdateGoesOnlyToTheWebAndTheExtensionsOwnPages) {
    auto context = load_extension("navigator", navigator_v3());
    auto other = load_extension("other", {{"manifest.json", R"({"manifest_version": 3, "name": "Other",
        "version": "1", "web_accessible_resources": [{"resources": ["*"], "matches": ["<all_urls>"]}]})"},
                                          {"secret.html", "<!doctype html><title>Other's page</title>"}});
    ASSERT_TRUE(context && other);
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    const std::string id = std::to_string(tab_id(tab));
    WebKitWebView* background = context->background_web_view();
    const std::string script = "document.title='taken'";
    const std::string javascript_text =
        "JavaScript URLs are not allowed in API based extension navigations. Use chrome.scripting.executeScript "
        "instead.";
    const struct {
        std::string url;
        std::string answer;
    } refused[] = {
        {"javascript:" + script, javascript_text},
        {" javascript:" + script, javascript_text},
        {"\njavascript:" + script, javascript_text},
        {"java\tscript:" + script, javascript_text},
        {"\x01javascript:" + script, javascript_text},
        {"JavaScript:" + script, javascript_text},
        {"file:///etc/hostname", "Cannot navigate to a file URL without local file access."},
        {" file:///etc/", "Cannot navigate to a file URL without local file access."},
        {"data:text/html,<script>document.title='taken'</script>",
         "Illegal URL: data:text/html,<script>document.title='taken'</script>"},
        {"view-source:" + server_.url("/page.html"), "Illegal URL: view-source:" + server_.url("/page.html")},
        {"vanu-app://localhost/", "Illegal URL: vanu-app://localhost/"},
        {other->url_for("secret.html"), "Illegal URL: " + other->url_for("secret.html")},
        {"http://[::1", "Invalid url: \"http://[::1\"."},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(run(background, "return await go(" + id + ", " + json(c.url).dump() + ");"), c.answer) << c.url;
    }

    // Nothing refused moved the tab or ran in it.
    EXPECT_TRUE(load(tab, server_.url("/other.html")));
    EXPECT_EQ(run(tab, "return document.title;"), "Other page");

    // The web and the extension's own pages, relative ones against its base.
    const struct {
        std::string url;
        std::string lands;
    } allowed[] = {
        {" " + server_.url("/page.html"), server_.url("/page.html")},
        {"page.html", context->url_for("page.html")},
        {"/page.html?x", context->url_for("page.html?x")},
    };
    for (const auto& c : allowed) {
        EXPECT_EQ(run(background, "return await go(" + id + ", " + json(c.url).dump() + ");"), "moved") << c.url;
        EXPECT_TRUE(pump_until([&] {
            const char* uri = webkit_web_view_get_uri(tab);
            return uri && uri == c.lands && !webkit_web_view_is_loading(tab);
        })) << c.url;
    }
}

// "activeTab" and "scripting", no host permission: the page only while the user has invoked it.
Files active_tab_v3() {
    return {
        {"manifest.json", R"({"manifest_version": 3, "name": "Active", "version": "1.0",
  "permissions": ["activeTab", "scripting"], "background": {"service_worker": "bg.js"}})"},
        {"bg.js", R"(
self.reach = (id) => chrome.scripting.executeScript({target: {tabId: id}, func: () => location.pathname})
    .then((r) => r[0].result, (e) => e.message);
self.address = async (id) => {
  const [tab, listed] = await Promise.all([chrome.tabs.get(id), chrome.tabs.query({})]);
  const seen = listed.find((t) => t.id === id);
  return [tab.url === undefined ? null : tab.url, tab.title === undefined ? null : tab.title,
          seen.url === undefined ? null : seen.url];
};)"},
    };
}

TEST_F(ExtensionLimitsTest, ActiveTabReachesOnlyTheInvokedTabUntilItLeavesTheOrigin) {
    auto context = load_extension("active", active_tab_v3());
    auto without = load_extension("without", {{"manifest.json", R"({"manifest_version": 3, "name": "Without",
        "version": "1", "permissions": ["scripting"], "background": {"service_worker": "bg.js"}})"},
                                              {"bg.js", active_tab_v3().at("bg.js")}});
    ASSERT_TRUE(context && without);
    vanu::test::HttpServer elsewhere{"127.0.0.2"};
    elsewhere.page("/page.html", "<!doctype html><title>Elsewhere</title>");
    const std::string refused =
        "Cannot access contents of the page. Extension manifest must request permission to access the respective "
        "host.";
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    WebKitWebView* other = open_tab(server_.url("/other.html"));
    const std::string id = std::to_string(tab_id(tab));
    WebKitWebView* background = context->background_web_view();
    auto reach = [&](WebKitWebView* bg, WebKitWebView* view) {
        return run(bg, "return await reach(" + std::to_string(tab_id(view)) + ");");
    };
    auto address = [&]() { return run(background, "return await address(" + id + ");"); };

    // Nothing invoked yet: neither the page nor its address.
    EXPECT_EQ(reach(background, tab), refused);
    EXPECT_EQ(address(), json::array({nullptr, nullptr, nullptr}));

    // Invoked on one tab: that tab, and no other, nor for an extension without the permission.
    webext::grant_active_tab(*context, controller_->tab_for_web_view(tab));
    webext::grant_active_tab(*without, controller_->tab_for_web_view(tab));
    EXPECT_EQ(reach(background, tab), "/page.html");
    EXPECT_EQ(address(), json::array({server_.url("/page.html"), "Test page", server_.url("/page.html")}));
    EXPECT_EQ(reach(background, other), refused);
    EXPECT_EQ(reach(without->background_web_view(), tab), refused);

    // The same origin keeps it; another ends it, also once the tab is back.
    ASSERT_TRUE(load(tab, server_.url("/other.html")));
    EXPECT_EQ(reach(background, tab), "/other.html");
    ASSERT_TRUE(load(tab, elsewhere.url("/page.html")));
    EXPECT_EQ(reach(background, tab), refused);
    ASSERT_TRUE(load(tab, server_.url("/page.html")));
    EXPECT_EQ(reach(background, tab), refused);
    EXPECT_EQ(address(), json::array({nullptr, nullptr, nullptr}));

    // A local file has no origin a grant could hold to.
    const std::string file = temp_.file("local.html");
    vanu::test::write_file(file, "<!doctype html><title>Local</title>");
    ASSERT_TRUE(load(tab, "file://" + file));
    webext::grant_active_tab(*context, controller_->tab_for_web_view(tab));
    EXPECT_EQ(reach(background, tab), refused);
}

TEST_F(ExtensionLimitsTest, PermissionRequestsOnlyForWhatTheManifestListsDuringAGesture) {
    auto context = load_extension(
        "asker",
        {
            {"manifest.json", R"({"manifest_version": 3, "name": "Asker", "version": "1.0", "permissions": ["storage"],
  "optional_permissions": ["cookies"], "optional_host_permissions": ["https://*.example.org/*"],
  "background": {"service_worker": "bg.js"}})"},
            {"bg.js", "self.ask = (what) => chrome.permissions.request(what).catch((e) => e.message);"},
            {"page.html", "<!doctype html><title>Asker</title><body><script src=bg.js></script>"},
        });
    ASSERT_TRUE(context);
    WebKitWebView* background = context->background_web_view();
    const std::string gesture = "This function must be called during a user gesture";
    const std::string unlisted = "Only permissions specified in the manifest may be requested.";
    auto ask = [&](WebKitWebView* view, const std::string& what) {
        return run(view, "return await ask(" + what + ");");
    };

    // From the background with nothing invoked: refused before the application is asked.
    EXPECT_EQ(ask(background, "{permissions: ['tabs', 'cookies', 'nativeMessaging'], origins: ['<all_urls>']}"),
              gesture);
    EXPECT_EQ(ask(background, "{permissions: ['cookies']}"), gesture);
    EXPECT_EQ(run(background, "return await chrome.permissions.contains({permissions: ['cookies']});"), false);

    // Right after the user invoked it: what the manifest lists, and nothing else.
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    webext::grant_active_tab(*context, controller_->tab_for_web_view(tab));
    const struct {
        const char* what;
        json answer;
    } cases[] = {
        {"{permissions: ['nativeMessaging']}", unlisted},
        {"{permissions: ['cookies', 'tabs']}", unlisted},
        {"{origins: ['<all_urls>']}", unlisted},
        {"{origins: ['https://example.com/*']}", unlisted},
        {"{permissions: ['storage']}", true},
        {"{permissions: ['cookies'], origins: ['https://a.example.org/*']}", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(background, c.what), c.answer) << c.what;
    EXPECT_EQ(delegate_.prompts.size(), 2u) << json(delegate_.prompts);

    // A page of its own: a click its script makes is no gesture; a key the user presses is.
    auto config = context->web_view_config();
    ASSERT_TRUE(config);
    WebKitWebView* page = webext::make_web_view(*config);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page));
    gtk_widget_show_all(window);
    gtk_windows_.push_back(window);
    ASSERT_TRUE(load(page, context->url_for("page.html")));
    EXPECT_TRUE(pump_until([&] { return !webext::invoked_by_user_recently(*context); }, std::chrono::seconds(10)));
    EXPECT_EQ(run(page, "document.body.click(); return await ask({origins: ['https://b.example.org/*']});"), gesture);
    const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
    ASSERT_TRUE(pump_until([&] {
        vanu::test::run_command("xdotool windowactivate " + xid + " mousemove --window " + xid +
                                " 60 60 click 1 2>/dev/null");
        return pump_until([&] { return webext::has_recent_user_input(page); }, std::chrono::milliseconds(500));
    }));
    EXPECT_EQ(run(page, "return await ask({origins: ['https://b.example.org/*']});"), true);
}

// Host access to one site only, and "tabs" to move a tab there.
TEST_F(ExtensionLimitsTest, ScriptsAreCheckedAgainstTheDocumentThatRunsThem) {
    vanu::test::HttpServer permitted{"127.0.0.2"};
    permitted.route("/slow.html", [](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse response;
        response.body = "<!doctype html><title>Slow</title>";
        response.delay = std::chrono::milliseconds(1500);
        return response;
    });
    auto context =
        load_extension("narrow", {
                                     {"manifest.json", R"({"manifest_version": 3, "name": "Narrow", "version": "1.0",
  "permissions": ["tabs", "scripting"], "host_permissions": ["http://127.0.0.2/*"],
  "background": {"service_worker": "bg.js"}})"},
                                     {"bg.js", R"(
self.reach = (id) => chrome.scripting.executeScript({target: {tabId: id}, func: () => location.href})
    .then((r) => r[0].result, (e) => e.message);
self.style = (id) => chrome.scripting.insertCSS({target: {tabId: id}, css: 'p { color: red; }'})
    .then(() => 'inserted', (e) => e.message);)"},
                                 });
    ASSERT_TRUE(context);
    const std::string refused =
        "Cannot access contents of the page. Extension manifest must request permission to access the respective "
        "host.";
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    const std::string id = std::to_string(tab_id(tab));
    WebKitWebView* background = context->background_web_view();
    EXPECT_EQ(run(background, "return await reach(" + id + ");"), refused);

    // On its way to the permitted site, the tab still shows the other one: that document is refused.
    run(background,
        "chrome.tabs.update(" + id + ", {url: " + json(permitted.url("/slow.html")).dump() + "}); return 0;");
    ASSERT_TRUE(pump_until([&] {
        const char* uri = webkit_web_view_get_uri(tab);
        return uri && std::string(uri) == permitted.url("/slow.html");
    }));
    // A fixed wait: while the slow page loads, the old one stays out of reach.
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(run(background, "return await reach(" + id + ");"), refused);
    EXPECT_EQ(run(background, "return await style(" + id + ");"), refused);
    EXPECT_EQ(run(tab, "return location.href;"), server_.url("/page.html"));

    // Once the permitted document is shown, it is reached.
    ASSERT_TRUE(pump_until([&] { return run(tab, "return document.title;") == "Slow"; }));
    EXPECT_EQ(run(background, "return await reach(" + id + ");"), permitted.url("/slow.html"));
}

}  // namespace
}  // namespace ext_api_test
