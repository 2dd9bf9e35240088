#include "webext/web_accessible_filter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "webext/extension.h"

namespace {

using nlohmann::json;

// What WebKit does with such a list, for one load: the last matching block, unless a later
// ignore-previous-rules matches too.
bool loads(const json& rules, const std::string& url, const std::string& document) {
    // Each url-filter is compiled as an ECMAScript regex on every call; it is case-insensitive
    // unless the trigger sets url-filter-is-case-sensitive.
    const auto matches = [](const json& expression, const std::string& text, bool case_sensitive) {
        auto flags = std::regex::ECMAScript;
        if (!case_sensitive) flags |= std::regex::icase;
        return std::regex_search(text, std::regex(expression.get<std::string>(), flags));
    };
    bool blocked = false;
    for (const auto& rule : rules) {
        const json& trigger = rule["trigger"];
        if (!matches(trigger["url-filter"], url, trigger.value("url-filter-is-case-sensitive", false))) continue;
        // A rule with if-frame-url applies only if at least one listed expression matches the
        // document URL, always case-insensitively here.
        if (trigger.contains("if-frame-url")) {
            bool any = false;
            for (const auto& frame : trigger["if-frame-url"]) any = any || matches(frame, document, false);
            if (!any) continue;
        }
        // A later matching rule overwrites the result, so rule order matters and any matching
        // non-block rule lifts an earlier block.
        blocked = rule["action"]["type"] == "block";
    }
    return !blocked;
}

std::shared_ptr<const vanu::webext::Extension> extension(const std::string& resources) {
    auto made = vanu::webext::Extension::from_manifest(
        "/nowhere", json::parse(R"({"manifest_version": 3, "name": "W", "version": "1", "web_accessible_resources": )" +
                                resources + "}"));
    // On failure the test is marked failed and null is returned, so the caller's ASSERT_TRUE stops
    // it.
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? *made : nullptr;
}

TEST(WebAccessibleFilter, LetsEachDocumentLoadOnlyWhatItsEntryListsForIt) {
    auto ext = extension(R"([
        {"resources": ["public/*", "one file.js", "exact.css"], "matches": ["http://127.0.0.1/*", "https://*.example.com/*"]},
        {"resources": ["ported/*"], "matches": ["*://site.test:8080/*"]},
        {"resources": ["v?.png"], "matches": ["<all_urls>"]}
    ])");
    ASSERT_TRUE(ext);
    // "lbl" is the label in the extension's URLs, and the row paths use the same one.
    const json rules = json::parse(vanu::webext::web_accessible_filter_rules(*ext, "lbl"));
    struct Row {
        const char* path;
        const char* document;
        bool loads;
    };
    const std::vector<Row> rows = {
        {"public/a.js", "http://127.0.0.1/", true},
        {"public/a.js", "http://127.0.0.1:8123/page?x#y", true},
        {"public/a.js?v=2", "http://127.0.0.1/", true},
        {"public/a.js", "http://127.0.0.2/", false},
        {"public/a.js", "http://127.0.0.10/", false},
        {"public/a.js", "http://127.0.0.1.evil.test/", false},
        {"public/a.js", "http://evil.test/http://127.0.0.1/", false},
        {"public/a.js", "http://127.0.0.1@evil.test/", false},
        {"public/a.js", "https://127.0.0.1/", false},
        {"public/a.js", "about:blank", false},
        {"public/a.js", "https://example.com/", true},
        {"public/a.js", "https://deep.sub.example.com/x", true},
        {"public/a.js", "https://notexample.com/", false},
        {"public/a.js", "https://example.com.evil.test/", false},
        {"one%20file.js", "http://127.0.0.1/", true},
        {"exact.css", "http://127.0.0.1/", true},
        {"exact.cssx", "http://127.0.0.1/", false},
        {"EXACT.css", "http://127.0.0.1/", false},
        {"private.js", "http://127.0.0.1/", false},
        {"ported/a", "http://site.test:8080/", true},
        {"ported/a", "https://site.test:8080/", true},
        {"ported/a", "http://site.test/", false},
        {"ported/a", "http://site.test:8081/", false},
        {"v1.png", "https://anything.test/", true},
        {"v12.png", "https://anything.test/", false},
        // The extension's own pages load every file, another extension's pages none of these.
        {"private.js", "webkit-extension://lbl/page.html", true},
        {"public/a.js", "webkit-extension://other/page.html", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(loads(rules, std::string("webkit-extension://lbl/") + row.path, row.document), row.loads)
            << row.path << " from " << row.document;
    // Another extension's files are not this filter's business.
    EXPECT_TRUE(loads(rules, "webkit-extension://other/private.js", "http://127.0.0.2/"));
}

TEST(WebAccessibleFilter, NeedsNoFilterWhereNoEntryNamesItsPages) {
    // A plain string entry and one limited by extension_ids alone give an empty rule string.
    auto open = extension(R"(["a.js", {"resources": ["b.js"], "extension_ids": ["x"]}])");
    ASSERT_TRUE(open);
    EXPECT_EQ(vanu::webext::web_accessible_filter_rules(*open, "lbl"), "");
    // Entries open to every page stay open beside limited ones.
    auto mixed = extension(R"(["open/*", {"resources": ["limited/*"], "matches": ["http://127.0.0.1/*"]}])");
    ASSERT_TRUE(mixed);
    const json rules = json::parse(vanu::webext::web_accessible_filter_rules(*mixed, "lbl"));
    EXPECT_TRUE(loads(rules, "webkit-extension://lbl/open/x", "http://127.0.0.2/"));
    EXPECT_FALSE(loads(rules, "webkit-extension://lbl/limited/x", "http://127.0.0.2/"));
}

}  // namespace
