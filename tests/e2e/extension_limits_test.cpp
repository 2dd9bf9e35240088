// What an extension may not do with the permissions it holds, tried by hostile fixture extensions:
// addresses it may not send a tab to, pages it may not reach, texts it may not dress up.
#include "extension_api_support.h"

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

}  // namespace
}  // namespace ext_api_test
