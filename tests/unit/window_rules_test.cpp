// The window builder's pure rules: colour file, fitting the work area, the configuration object,
// the scripts for a configuration, the crash-reload limit and the configured origins.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/setup/remote_patterns.h"
#include "app/window/recovery.h"
#include "app/window/title_bar_color.h"
#include "app/window/window_builder.h"
#include "vanu_config_documents.h"

namespace {

using namespace std::chrono_literals;

// A colour is three comma-separated decimal values from 0 to 255 with optional surrounding spaces.
// A leading "+" is accepted, but a sign of "-", a hex prefix, an empty part, a trailing comma or
// an overflowing number is not.
TEST(TitleBarColor, AcceptsOnlyThreeComponentsUpTo255) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {" 12 , 34 , 56 \n", true},
        {"+1,2,3", true},
        {"0,0,0", true},
        {"255,255,255", true},
        {"12,34,56,", false},
        {"12,34", false},
        {"12,34,256", false},
        {"-1,2,3", false},
        {"1,,3", false},
        {"", false},
        {"1 2,3,4", false},
        {"0x1,2,3", false},
        {"99999999999999999999,1,1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(vanu::parse_title_bar_color(c.text).has_value(), c.accepted) << c.text;
    auto color = vanu::parse_title_bar_color(" 12 , 34 , 56 \n");
    ASSERT_TRUE(color);
    EXPECT_EQ(color->red, 12);
    EXPECT_EQ(color->green, 34);
    EXPECT_EQ(color->blue, 56);
    // The parsed colour is always opaque.
    EXPECT_EQ(color->alpha, 255);
    // The output has no spaces and reads back through parse_title_bar_color.
    EXPECT_EQ(vanu::format_title_bar_color(12, 34, 56), "12,34,56");
}

TEST(WindowSize, FitsTheWorkAreaInLogicalPixels) {
    // 1280x800 device pixels at scale 2 leave 640 by 400 - 40 for the window.
    auto fitted = vanu::fit_to_work_area(1440, 900, vanu::platform::MonitorInfo{1280, 800, 2});
    EXPECT_EQ(fitted.width, 640);
    EXPECT_EQ(fitted.height, 360);
    // A work area larger than the request leaves the size as asked.
    auto roomy = vanu::fit_to_work_area(800, 600, vanu::platform::MonitorInfo{3840, 2160, 1});
    EXPECT_EQ(roomy.width, 800);
    EXPECT_EQ(roomy.height, 600);
    // Without monitor information the requested size is kept.
    auto none = vanu::fit_to_work_area(1440, 900, std::nullopt);
    EXPECT_EQ(none.width, 1440);
    auto degenerate = vanu::fit_to_work_area(1440, 900, vanu::platform::MonitorInfo{1280, 40, 1});
    EXPECT_EQ(degenerate.height, 900) << "a work area 40 pixels high or less leaves the size alone";
}

// Parses the configuration document bundled with the tests; callers then change its first window.
vanu::VanuConfig shipped() {
    auto config = vanu::VanuConfig::deserialize(vanu::documents::vanu_json);
    EXPECT_TRUE(config);
    return *config;
}

TEST(ConfigurationObject, ForcesSiteStylesAndMarksPopupsInKeyOrder) {
    auto config = shipped();
    config.windows[0].site_styles = false;
    // false builds the main window's object, so "site_styles" is true even though the window
    // turned it off. That object has no "page_popup" key, prints the width as a float and writes a
    // missing title as null.
    std::string main = vanu::configuration_script_json(config, false);
    EXPECT_NE(main.find("\"site_styles\":true"), std::string::npos);
    EXPECT_EQ(main.find("page_popup"), std::string::npos);
    EXPECT_NE(main.find("\"width\":1440.0"), std::string::npos);
    EXPECT_NE(main.find("\"title\":null"), std::string::npos);
    std::string popup = vanu::configuration_script_json(config, true);
    // For a popup, "page_popup" sits between "new_window" and "password_autosave", so keys come
    // out in sorted order.
    EXPECT_NE(popup.find("\"new_window\":false,\"page_popup\":true,\"password_autosave\":false"), std::string::npos)
        << popup;
}

TEST(ReloadLimiter, AllowsTwoReloadsInAnySixtySeconds) {
    vanu::ReloadLimiter limiter;
    auto start = vanu::ReloadLimiter::Clock::time_point{} + 1000s;
    // Trace: allowed at 0 and 10, so 20 and 59 are refused. At 61 the reload at 0 has left the
    // window, so one slot is free. At 62 the reloads at 10 and 61 fill it, and at 71 the one at 10
    // has aged out.
    EXPECT_TRUE(limiter.allow(start));
    EXPECT_TRUE(limiter.allow(start + 10s));
    EXPECT_FALSE(limiter.allow(start + 20s));
    EXPECT_FALSE(limiter.allow(start + 59s)) << "refused attempts are not recorded";
    EXPECT_TRUE(limiter.allow(start + 61s)) << "the first allowed reload is a minute old";
    EXPECT_FALSE(limiter.allow(start + 62s));
    EXPECT_TRUE(limiter.allow(start + 71s));
}

// Only url and url_type are set; every other field keeps its default.
vanu::VanuConfig with_windows(std::vector<std::pair<std::string, std::string>> windows) {
    vanu::VanuConfig config;
    for (auto& [url, type] : windows) {
        vanu::WindowConfig w;
        w.url = url;
        w.url_type = type;
        config.windows.push_back(w);
    }
    return config;
}

TEST(ConfiguredOrigins, OnePatternPerOriginWithTheirPortsAndEscapes) {
    // The explicit 443 and the bare https URL give one pattern with the default port dropped,
    // while 8080 is kept. The IPv6 colons are backslash-escaped. "local" entries are skipped, and
    // the entry typed "Web" yields nothing, so the type must be exactly "web".
    auto patterns = vanu::configured_origin_patterns(with_windows({
        {"https://h.example:443/x", "web"},
        {"https://h.example/other", "web"},
        {"http://127.0.0.1:8080/", "web"},
        {"http://[::1]:8080/", "web"},
        {"index.html", "local"},
        {"https://Mixed.Example/", "Web"},
    }));
    ASSERT_TRUE(patterns) << patterns.error();
    EXPECT_EQ(*patterns,
              (std::vector<std::string>{"https://h.example/*", "http://127.0.0.1:8080/*", "http://[\\:\\:1]:8080/*"}));
    // A configuration with only local windows gives an empty list, not an error.
    auto only_local = vanu::configured_origin_patterns(with_windows({{"index.html", "local"}}));
    ASSERT_TRUE(only_local);
    EXPECT_TRUE(only_local->empty());
}

TEST(ConfiguredOrigins, RefusesWhatCannotBeAnOrigin) {
    struct Case {
        const char* url;
        const char* error;
    };
    // A host with "*" or braces is refused because those characters are pattern syntax. A data URL
    // has no host, and text that is not a URL fails to parse at all.
    const Case cases[] = {
        {"data:text/html,x", "Remote IPC requires a hostname"},
        {"ftp://files.example/", "Remote IPC requires a literal HTTP or HTTPS origin"},
        {"https://a*b.example/", "Remote IPC requires a literal HTTP or HTTPS origin"},
        {"https://a{b}.example/", "Remote IPC requires a literal HTTP or HTTPS origin"},
        {"not a url", "relative URL without a base"},
    };
    for (const Case& c : cases) {
        auto patterns = vanu::configured_origin_patterns(with_windows({{c.url, "web"}}));
        ASSERT_FALSE(patterns) << c.url;
        EXPECT_EQ(patterns.error(), c.error) << c.url;
    }
}

TEST(PageScripts, ConditionalRowsFollowTheConfiguration) {
    auto config = shipped();
    auto count_without = vanu::page_scripts_for(config).size();
    config.windows[0].incognito = true;
    auto count_incognito = vanu::page_scripts_for(config).size();
    // Incognito may drop scripts but never adds any.
    EXPECT_LE(count_incognito, count_without);
    config.injected_script = "/* replaced */";
    auto scripts = vanu::page_scripts_for(config);
    ASSERT_FALSE(scripts.empty());
    // The custom script comes last, with a sourceURL line appended.
    EXPECT_EQ(scripts.back().source, "/* replaced */\n//# sourceURL=vanu-scripts/custom_inject.js\n");
}

// Page errors and stack traces name the script they come from.
TEST(PageScripts, EveryScriptEndsByNamingItself) {
    auto config = shipped();
    // Find is switched on so that its script is checked too.
    config.windows[0].enable_find = true;
    std::set<std::string> names;
    for (const auto& script : vanu::page_scripts_for(config)) {
        const std::string& text = script.source;
        auto line = text.rfind("\n//# sourceURL=vanu-scripts/");
        ASSERT_NE(line, std::string::npos) << text.substr(0, 80);
        // 28 is the length of "\n//# sourceURL=vanu-scripts/", so name is what follows that prefix
        // up to the end.
        std::string name = text.substr(line + 28);
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(name.back(), '\n');
        name.pop_back();
        EXPECT_EQ(name.find_first_of(" \n"), std::string::npos) << name;
        EXPECT_TRUE(name.ends_with(".js")) << name;
        // insert reports false for a repeat, so each name must be unique.
        EXPECT_TRUE(names.insert(name).second) << name << " named twice";
    }
    EXPECT_TRUE(names.count("event.js"));
    EXPECT_TRUE(names.count("link_policy.js"));
}

}  // namespace
