// The content-style, theme and title-bar scripts as the program injects them, in real web views
// with the real command bridge: which hosts get a site's rules, what site_styles and an immersive
// header change, the build's style sheet, when the theme is reported (and that two windows with
// different themes settle), and which colour the title bar is sent, how often.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "platform/window/theme.h"
#include "script_host.h"

namespace script_host {
namespace {

class ContentStyles : public ScriptHost {};

// One row of the site table for the tests' own host.
void with_test_site_row(std::vector<platform::InitScript>& rows) {
    const std::string empty = "const SITE_STYLES = [];";
    const std::string row =
        "const SITE_STYLES = [{ hosts: ['example.test'], content: '#probe { color: rgb(1, 2, 3); }',"
        " immersive: '#probe { margin-top: 7px; }' }];";
    for (platform::InitScript& script : rows) {
        auto at = script.source.find(empty);
        if (at != std::string::npos) script.source.replace(at, empty.size(), row);
    }
}

TEST_F(ContentStyles, SiteRulesApplyToTheHostAndItsSubDomainsOnly) {
    struct Case {
        const char* url;
        bool site_styles;
        bool decorations_hidden;
        bool site_rule;
        bool drag_strip;
        bool title_bar_hidden = false;  // the strip then stands in for the title bar
    };
    const Case cases[] = {
        {"http://example.test/", true, false, true, false},
        {"http://a.example.test/", true, false, true, false},
        {"http://badexample.test/", true, false, false, false},
        {"http://example.test.other/", true, false, false, false},
        {"http://a.example.test/", false, false, false, false},
        {"http://a.example.test/", false, true, false, true},
        {"http://a.example.test/", true, false, true, true, true},
    };
    for (const Case& c : cases) {
        nlohmann::json window = {{"hide_window_decorations", c.decorations_hidden},
                                 {"hide_title_bar", c.title_bar_hidden}};
        nlohmann::json page_config = nlohmann::json::parse(vanu::configuration_script_json(
            *vanu::VanuConfig::deserialize(vanu::test::test_config(c.url, window).dump()), false));
        page_config["site_styles"] = c.site_styles;
        WebKitWebView* view = open_page(c.url, window,
                                        {.config_json = page_config.dump(),
                                         .edit_rows = with_test_site_row,
                                         .html = "<!doctype html><body><p id=probe>probe</p></body>"});
        nlohmann::json r = eval(view, R"JS(
            const content = document.getElementById('vanu-content-style');
            const strip = document.getElementById('vanu-top-dom');
            const stripStyle = strip && getComputedStyle(strip);
            return {color: getComputedStyle(probe).color, margin: getComputedStyle(probe).marginTop,
                    scrollbars: getComputedStyle(document.documentElement).scrollbarWidth,
                    content: !!content,
                    strip: !!stripStyle && stripStyle.position === 'fixed' && stripStyle.height === '20px' &&
                           stripStyle.zIndex === '99999',
                    top: !!document.getElementById('vanu-top-padding-style')};)JS");
        SCOPED_TRACE(std::string(c.url) + " site_styles=" + (c.site_styles ? "1" : "0"));
        EXPECT_EQ(r["color"] == "rgb(1, 2, 3)", c.site_rule);
        EXPECT_EQ(r["scrollbars"], "none");
        EXPECT_EQ(r["content"], true);
        EXPECT_EQ(r["strip"], c.drag_strip);
        EXPECT_EQ(r["top"], c.drag_strip);
        // The immersive tweaks are for a Mac's window buttons; this is not a Mac.
        EXPECT_NE(r["margin"], "7px");
    }
}

TEST_F(ContentStyles, BuildStyleSheetOrTheInjectedScriptInItsPlace) {
    server_->page("/layout.html",
                  "<!doctype html><body><aside id=side>side</aside><main id=content>main</main></body>");
    WebKitWebView* view = open_page(server_->url("/layout.html"));
    const std::string measure =
        "return {aside: getComputedStyle(side).paddingTop, main: getComputedStyle(content).paddingTop,"
        " width: innerWidth, mark: document.documentElement.dataset.injected || null};";
    nlohmann::json wide = eval(view, measure);
    ASSERT_GE(wide["width"].get<int>(), 768);
    EXPECT_EQ(wide["aside"], "22px");
    EXPECT_EQ(wide["main"], "0px");
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), 600, 500);
    ASSERT_TRUE(pump_until([&] { return eval(view, "return innerWidth;").get<int>() < 768; }, 5s));
    EXPECT_EQ(eval(view, measure)["main"], "26px");

    WebKitWebView* replaced = open_page(server_->url("/layout.html"), nlohmann::json::object(),
                                        {.injected_script = "document.documentElement.dataset.injected = 'yes';"});
    nlohmann::json r = eval(replaced, measure);
    EXPECT_EQ(r["mark"], "yes");
    EXPECT_EQ(r["aside"], "0px");
}

TEST_F(ContentStyles, DeclaredThemeIsReportedAndAttributeChangesCoalesce) {
    answer_app_commands();
    server_->page("/theme.html", "<!doctype html><html data-theme=light><body class=dark>themed</body></html>");
    WebKitWebView* view = open_page(server_->url("/theme.html"));
    ASSERT_TRUE(pump_until([&] { return !seen("update_theme_mode").empty(); }, 3s));
    pump_for(400ms);  // a fixed wait: a second call is what must not come
    auto calls = seen("update_theme_mode");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (nlohmann::json{{"mode", "dark"}}));

    eval(view,
         "document.body.classList.remove('dark'); await new Promise((r) => setTimeout(r, 50));"
         "document.body.classList.add('dark'); return 0;");
    pump_for(600ms);  // a fixed wait past the coalescing: one call for both changes, not two
    calls = seen("update_theme_mode");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].args, (nlohmann::json{{"mode", "dark"}}));

    // Inline color-scheme on the root; "light" alone is light.
    eval(view,
         "document.body.className = ''; document.documentElement.removeAttribute('data-theme');"
         "document.documentElement.style.colorScheme = 'light'; return 0;");
    ASSERT_TRUE(pump_until([&] { return seen("update_theme_mode").size() == 3; }, 2s));
    EXPECT_EQ(seen("update_theme_mode")[2].args, (nlohmann::json{{"mode", "light"}}));
}

TEST_F(ContentStyles, TwoWindowsDeclaringDifferentThemesSettle) {
    // The appearance is one for the process: each window's message changes what the other's page
    // sees. Were every appearance change answered, the two would hand it back and forth forever.
    platform::set_prefer_dark_theme(false);
    answer_app_commands([](const platform::CommandCall& call) {
        if (call.command == "update_theme_mode")
            platform::set_prefer_dark_theme(nlohmann::json::parse(call.args_json).value("mode", "") == "dark");
    });
    server_->page("/dark.html", "<!doctype html><body class=dark>dark</body>");
    server_->page("/light.html", "<!doctype html><body class=light>light</body>");
    open_page(server_->url("/dark.html"));
    open_page(server_->url("/light.html"), nlohmann::json::object(), {.label = "vanu-1"});
    pump_for(2500ms);  // a fixed wait: what is checked is that the calls stop
    EXPECT_LE(seen("update_theme_mode").size(), 4u);
}

class TitleBarTint : public ScriptHost {
protected:
    // The first colour the page at `html` sends, waiting up to two seconds.
    std::optional<nlohmann::json> first_color(const std::string& html) {
        calls_.clear();
        static int page = 0;
        std::string path = "/tint" + std::to_string(++page) + ".html";
        server_->page(path, html);
        open_page(server_->url(path), {{"transparent_title_bar", true}});
        if (!pump_until([&] { return !seen("set_title_bar_color").empty(); }, 2s)) return std::nullopt;
        return seen("set_title_bar_color").front().args;
    }
};

std::string stripes(const std::string& a, const std::string& b, const std::string& c, const std::string& extra = "") {
    return "<!doctype html><style>body{margin:0} #bar{display:flex;height:40px} #bar div{flex:1}</style>" + extra +
           "<body><div id=bar><div style='background:" + a + "'></div><div style='background:" + b +
           "'></div><div style='background:" + c + "'></div></div><p>page</p></body>";
}

TEST_F(TitleBarTint, ColourOfTheTopEdge) {
    answer_app_commands();
    struct Case {
        const char* name;
        std::string html;
        nlohmann::json color;
    };
    const nlohmann::json red = {{"red", 255}, {"green", 0}, {"blue", 0}};
    const nlohmann::json white = {{"red", 255}, {"green", 255}, {"blue", 255}};
    const nlohmann::json blue = {{"red", 0}, {"green", 0}, {"blue", 255}};
    const Case cases[] = {
        {"majority", stripes("red", "white", "red"), red},
        {"middle", stripes("red", "white", "blue"), white},
        {"any syntax", stripes("oklch(62.8% 0.2577 29.23)", "hsl(0 100% 50%)", "#f00"), red},
        {"half-transparent header",
         "<!doctype html><style>body{margin:0}</style><body><div style='background:blue'>"
         "<div style='height:40px;background:rgba(255,0,0,0.3)'></div></div></body>",
         blue},
        {"theme colour",
         "<!doctype html><meta name=theme-color media='(max-width: 10px)' content=red>"
         "<meta name=theme-color content='#0000ff'><body>plain</body>",
         blue},
    };
    for (const Case& c : cases) {
        auto color = first_color(c.html);
        ASSERT_TRUE(color) << c.name;
        EXPECT_EQ(*color, c.color) << c.name;
    }
}

TEST_F(TitleBarTint, SteadyPageSendsItsColourOnceAndChangesAreSent) {
    answer_app_commands();
    auto color = first_color(stripes("red", "red", "red"));
    ASSERT_TRUE(color);
    // Two periodic checks and a resize later, still the one call.
    WebKitWebView* view = seen("set_title_bar_color").front().web_view;
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), 700, 500);
    pump_for(3500ms);
    EXPECT_EQ(seen("set_title_bar_color").size(), 1u);

    // A header repainted without touching the root or the body: the periodic check finds it.
    eval(view, "for (const d of document.querySelectorAll('#bar div')) d.style.background = 'blue'; return 0;");
    ASSERT_TRUE(pump_until([&] { return seen("set_title_bar_color").size() == 2; }, 3s));
    EXPECT_EQ(seen("set_title_bar_color")[1].args, (nlohmann::json{{"red", 0}, {"green", 0}, {"blue", 255}}));
}

TEST_F(TitleBarTint, NotInjectedWithoutATransparentTitleBarOrUnderAHiddenOne) {
    answer_app_commands();
    server_->page("/red.html", stripes("red", "red", "red"));
    open_page(server_->url("/red.html"));
    open_page(server_->url("/red.html"), {{"transparent_title_bar", true}, {"hide_title_bar", true}});
    pump_for(1000ms);  // a fixed wait: no colour is to be sent
    EXPECT_TRUE(seen("set_title_bar_color").empty());
}

}  // namespace
}  // namespace script_host
