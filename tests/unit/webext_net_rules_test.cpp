/*
 * Tests how extension network-rule JSON is turned into a WebKit content-blocker list.
 * url_filter_regex turns a urlFilter into a regex, and webkit_regex rewrites a regexFilter into
 * the form a content blocker accepts or refuses it. check_net_rule returns the error text for a
 * bad rule, or an empty string for a good one. content_blocker_for turns a rule list into blocker
 * entries plus the ids of refused rules. The outcome helper replays a produced list with GLib
 * regexes and the domain helpers here, so the last test can check that the list decides loads the
 * way the rules' priorities should.
 */
#include "webext/api/net_rules.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using nlohmann::json;
using vanu::webext::check_net_rule;
using vanu::webext::content_blocker_for;
using vanu::webext::url_filter_regex;
using vanu::webext::webkit_regex;

namespace {

// Compiles with GLib, matching regardless of case unless case sensitivity is asked for. A regex
// that fails to compile records a test failure and counts as no match. g_autoptr frees the
// compiled regex when the function returns.
bool regex_matches(const std::string& regex, const std::string& url, bool case_sensitive = false) {
    g_autoptr(GRegex) compiled = g_regex_new(regex.c_str(), case_sensitive ? GRegexCompileFlags(0) : G_REGEX_CASELESS,
                                             GRegexMatchFlags(0), nullptr);
    EXPECT_TRUE(compiled) << regex;
    return compiled && g_regex_match(compiled, url.c_str(), GRegexMatchFlags(0), nullptr);
}

std::string host_of(const std::string& url) {
    const auto start = url.find("://") + 3;
    return url.substr(start, url.find_first_of(":/", start) - start);
}

bool domain_listed(const json& patterns, const std::string& host) {
    for (const auto& p : patterns) {
        std::string d = p.get<std::string>();
        if (d[0] == '*') d = d.substr(1);
        if (host == d ||
            (host.size() > d.size() && host.compare(host.size() - d.size() - 1, std::string::npos, "." + d) == 0))
            return true;
    }
    return false;
}

// What WebKit does with a content-blocker list for one load: the rules in order, a later
// ignore-previous-rules undoing what matched before it.
std::string outcome(const json& list, const std::string& url, const std::string& type,
                    const std::string& page = "https://page.test/", bool top_frame = false) {
    // The two flags are independent, so a later block and an earlier upgrade can both be set. The
    // return below puts block first.
    bool blocked = false, upgraded = false;
    for (const auto& entry : list) {
        const json& t = entry["trigger"];
        // Each entry is expected to carry a url-filter. Case sensitivity defaults to off, matching
        // content-blocker defaults.
        if (!regex_matches(t["url-filter"], url, t.value("url-filter-is-case-sensitive", false))) continue;
        if (t.contains("resource-type") &&
            std::find(t["resource-type"].begin(), t["resource-type"].end(), type) == t["resource-type"].end())
            continue;
        // Only the first load-context value is checked, against the frame kind passed in.
        if (t.contains("load-context") && t["load-context"][0] != (top_frame ? "top-frame" : "child-frame")) continue;
        // if-domain and unless-domain are tested against the page's host, not the loaded URL's
        // host.
        if (t.contains("if-domain") && !domain_listed(t["if-domain"], host_of(page))) continue;
        if (t.contains("unless-domain") && domain_listed(t["unless-domain"], host_of(page))) continue;
        // An if-top-url trigger applies only if at least one of its regexes matches the page.
        if (t.contains("if-top-url") && std::none_of(t["if-top-url"].begin(), t["if-top-url"].end(),
                                                     [&](const json& r) { return regex_matches(r, page); }))
            continue;
        if (t.contains("load-type")) {
            // Third party here means the two hosts differ exactly, so a subdomain of the page
            // counts as third party.
            const bool third = host_of(url) != host_of(page);
            if ((t["load-type"][0] == "third-party") != third) continue;
        }
        const std::string action = entry["action"]["type"];
        if (action == "block") blocked = true;
        if (action == "make-https") upgraded = true;
        // ignore-previous-rules clears both earlier decisions, which is how allow-style rules
        // placed later in the list take effect.
        if (action == "ignore-previous-rules") blocked = upgraded = false;
    }
    return blocked ? "block" : upgraded ? "upgrade" : "load";
}

TEST(NetRules, UrlFiltersMatchTheAddressesBrowsersMatch) {
    struct Case {
        const char* filter;
        const char* url;
        bool matches;
    };
    // "|" anchors a filter at the start or end of the URL. "||" anchors at a host or subdomain
    // boundary, so "badads.test" fails. "^" matches a separator or the end, "*" matches any run,
    // and other regex metacharacters are literal.
    const std::vector<Case> cases = {
        {"abc", "https://x.test/xabcx", true},
        {"abc", "https://x.test/ab-c", false},
        {"ABC", "https://x.test/abc", true},  // not case-sensitive unless asked
        {"|https://a.test/", "https://a.test/x", true},
        {"|https://a.test/", "http://https://a.test/", false},
        {"/x.gif|", "https://a.test/x.gif", true},
        {"/x.gif|", "https://a.test/x.gif?v=1", false},
        {"||ads.test^", "https://ads.test/banner.png", true},
        {"||ads.test^", "http://cdn.ads.test:8080/a", true},
        {"||ads.test^", "https://badads.test/", false},
        {"||ads.test^", "https://ads.test.evil/", false},
        {"||ads.test", "https://ads.testing/", true},
        {"/ads/*.png", "https://x.test/ads/a/b.png", true},
        {"/ads/*.png", "https://x.test/ad/b.png", false},
        {"a.b", "https://x.test/aXb", false},   // a dot is a dot
        {"q=1^", "https://x.test/?q=1", true},  // ^ at the end: a separator or the end
        {"q=1^", "https://x.test/?q=1&r", true},
        {"q=1^", "https://x.test/?q=12", false},
        {"^q=1^|", "https://x.test/?q=1", true},
        {"(x)+[y]{2}$|", "https://x.test/(x)+[y]{2}$", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.url);
        // On failure, the generated regex is streamed next to the filter.
        EXPECT_EQ(regex_matches(url_filter_regex(c.filter), c.url), c.matches) << url_filter_regex(c.filter);
    }
}

TEST(NetRules, RegexFiltersTakeTheFormContentBlockersAccept) {
    struct Case {
        const char* regex;
        bool expressible;
        const char* url;  // matched by the given regex, and so by its content-blocker form
    };
    // Alternation, an escape inside brackets, \b, backreferences, lookahead, anchors mid-pattern
    // and non-ASCII text are all expected to be refused. Non-capturing groups, lazy quantifiers
    // and a shorthand like \d outside brackets are expected to be rewritten.
    const std::vector<Case> cases = {
        {"^https://[a-z]+\\.test/\\d+\\.png$", true, "https://img.test/42.png"},
        {"ads?/(?:banner|x)", false, ""},
        {"/(?:ads)+\\w*", true, "https://a.test/adsads_1"},
        {"a.*?b", true, "https://a.test/aXXb"},
        {"[\\d]{3}", false, ""},
        {"\\bads\\b", false, ""},
        {"(a)\\1", false, ""},
        {"x(?=y)", false, ""},
        {"a$b", false, ""},
        {"a^b", false, ""},
        {"caf\xc3\xa9", false, ""},
        {"[^/]+\\.js", true, "https://a.test/app.js"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.regex);
        const auto converted = webkit_regex(c.regex);
        // When a rule is wrongly accepted, the converted text is printed; value_or avoids reading
        // an empty result.
        ASSERT_EQ(converted.has_value(), c.expressible) << converted.value_or("");
        if (!converted) continue;
        EXPECT_TRUE(regex_matches(*converted, c.url)) << *converted;
        // Class shorthands must be spelled out, because the converted form may not contain \d.
        EXPECT_EQ(converted->find("\\d"), std::string::npos) << "WebKit takes no class escapes";
    }
}

TEST(NetRules, BadRulesGetTheBrowsersErrors) {
    struct Case {
        const char* rule;
        const char* error;
    };
    // Rule 12 leaves main_frame out of its exclusions, yet still applies to nothing, which is
    // consistent with the later case where a rule without resourceTypes does not block a top-level
    // page. Rule 15 anchors its filter to a host outside its requestDomains. Rule 16 is valid and
    // gives an empty string.
    const std::vector<Case> cases = {
        {R"({"id": 0, "action": {"type": "block"}, "condition": {}})",
         "Rule with id 0 must have a positive \"id\" value."},
        {R"({"id": 2, "priority": 0, "action": {"type": "block"}, "condition": {}})",
         "Rule with id 2 must have a positive \"priority\" value."},
        {R"({"id": 3, "action": {"type": "block"}, "condition": {"urlFilter": "a", "regexFilter": "b"}})",
         "Rule with id 3 can only specify one of \"urlFilter\" or \"regexFilter\" keys."},
        {R"({"id": 4, "action": {"type": "block"}, "condition": {"requestDomains": []}})",
         "Rule with id 4 cannot have an empty list as the value for \"requestDomains\" key."},
        {R"({"id": 5, "action": {"type": "block"}, "condition": {"resourceTypes": ["image"],
            "excludedResourceTypes": ["image"]}})",
         "Rule with id 5 includes and excludes the same resource."},
        {R"({"id": 6, "action": {"type": "allowAllRequests"}, "condition": {"resourceTypes": ["image"]}})",
         "Rule with id 6 is an \"allowAllRequests\" rule and must specify the \"resourceTypes\" key. It may only "
         "include the \"main_frame\" and \"sub_frame\" resource types."},
        {R"({"id": 7, "action": {"type": "block"}, "condition": {"regexFilter": "a|b"}})",
         "Rule with id 7 specified a more complex regex than allowed as part of the \"regexFilter\" key."},
        {R"({"id": 8, "action": {"type": "block"}, "condition": {"regexFilter": "(a"}})",
         "Rule with id 8 specified an invalid regex for \"regexFilter\" key."},
        {R"({"id": 9, "action": {"type": "redirect", "redirect": {"url": "https://x.test/"}}, "condition": {}})",
         "Rule with id 9 uses the \"redirect\" action, which is not supported."},
        {R"({"id": 10, "action": {"type": "modifyHeaders"}, "condition": {}})",
         "Rule with id 10 uses the \"modifyHeaders\" action, which is not supported."},
        {R"({"id": 11, "action": {"type": "block"}, "condition": {"urlFilter": "caf\u00e9"}})",
         "Rule with id 11 cannot have non-ascii characters as part of \"urlFilter\" key."},
        {R"({"id": 12, "action": {"type": "block"}, "condition": {"excludedResourceTypes": ["sub_frame",
            "stylesheet", "script", "image", "font", "object", "xmlhttprequest", "ping", "csp_report", "media",
            "websocket", "webtransport", "webbundle", "other"]}})",
         "Rule with id 12 is not applicable to any resource type."},
        {R"({"id": 13, "action": {"type": "block"}, "condition": {"urlFilter": ""}})",
         "Rule with id 13 cannot have an empty value for \"urlFilter\" key."},
        {R"({"id": 14, "action": {"type": "block"}, "condition": {"resourceTypes": ["picture"]}})",
         "Rule with id 14 is not a valid rule."},
        {R"({"id": 15, "action": {"type": "block"}, "condition": {"urlFilter": "|https://a.test/",
            "requestDomains": ["b.test"]}})",
         "Rule with id 15 cannot be applied: its \"requestDomains\" and an address anchored at its start cannot be "
         "joined."},
        {R"({"id": 16, "action": {"type": "block"}, "condition": {"urlFilter": "||x"}, "priority": 1})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(check_net_rule(json::parse(c.rule)), c.error);
    }
    // A list keeps the rules it can take.
    const auto blocker = content_blocker_for({json::parse(cases[8].rule), json::parse(cases[15].rule)});
    ASSERT_EQ(blocker.refused.size(), 1u);
    EXPECT_EQ(blocker.refused[0].first, 9);
    EXPECT_FALSE(blocker.rules.empty());
}

TEST(NetRules, ContentBlockersDecideLoadsAsTheRulesWould) {
    // Builds one rule from its id, priority, action type and condition JSON.
    auto rule = [](int id, int priority, const char* action, const char* condition) {
        return json{
            {"id", id}, {"priority", priority}, {"action", {{"type", action}}}, {"condition", json::parse(condition)}};
    };
    struct Case {
        const char* label;
        std::vector<json> rules;
        const char* url;
        const char* type;
        const char* page;
        bool top_frame;
        const char* outcome;
    };
    // Expected rules: a higher priority wins, an allow beats a block at equal priority, and an
    // upgrade at higher priority beats a block. Exclusions narrow only their own rule. An
    // allowAllRequests rule frees the subresources of a page whose URL it matches. In "disjoint
    // hosts", requestDomains and the host in the filter cannot both hold, so nothing is blocked.
    const std::vector<Case> cases = {
        {"a block",
         {rule(1, 1, "block", R"({"urlFilter": "||ads.test^"})")},
         "https://ads.test/a.png",
         "image",
         "https://page.test/",
         false,
         "block"},
        {"an allow of higher priority wins",
         {rule(1, 2, "allow", R"({"urlFilter": "/ok/"})"), rule(2, 1, "block", R"({"urlFilter": "||ads.test^"})")},
         "https://ads.test/ok/a.png",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"a block of higher priority wins",
         {rule(1, 1, "allow", R"({"urlFilter": "/ok/"})"), rule(2, 2, "block", R"({"urlFilter": "||ads.test^"})")},
         "https://ads.test/ok/a.png",
         "image",
         "https://page.test/",
         false,
         "block"},
        {"at one priority the allow wins",
         {rule(1, 3, "block", R"({"urlFilter": "png"})"), rule(2, 3, "allow", R"({"urlFilter": "png"})")},
         "https://a.test/a.png",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"resource types",
         {rule(1, 1, "block", R"({"resourceTypes": ["script"]})")},
         "https://a.test/a.png",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"pages are not blocked unless named",
         {rule(1, 1, "block", R"({"urlFilter": "a.test"})")},
         "https://a.test/",
         "document",
         "https://a.test/",
         true,
         "load"},
        {"frames are",
         {rule(1, 1, "block", R"({"urlFilter": "a.test"})")},
         "https://a.test/",
         "document",
         "https://page.test/",
         false,
         "block"},
        {"excluded types",
         {rule(1, 1, "block", R"({"excludedResourceTypes": ["image"]})")},
         "https://a.test/a.png",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"request domains and their subdomains",
         {rule(1, 1, "block", R"({"requestDomains": ["a.test", "b.test"], "urlFilter": ".png"})")},
         "https://cdn.b.test/x.png",
         "image",
         "https://page.test/",
         false,
         "block"},
        {"request domains only",
         {rule(1, 1, "block", R"({"requestDomains": ["a.test"]})")},
         "https://ba.test/x.png",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"a narrower host filter",
         {rule(1, 1, "block", R"({"requestDomains": ["a.test"], "urlFilter": "||x.a.test^"})")},
         "https://x.a.test/1",
         "image",
         "https://page.test/",
         false,
         "block"},
        {"disjoint hosts",
         {rule(1, 1, "block", R"({"requestDomains": ["a.test"], "urlFilter": "||b.test^"})")},
         "https://b.test/1",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"excluded request domains",
         {rule(1, 1, "block", R"({"urlFilter": ".png", "excludedRequestDomains": ["cdn.test"]})")},
         "https://img.cdn.test/x.png",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"excluded request domains, others",
         {rule(1, 1, "block", R"({"urlFilter": ".png", "excludedRequestDomains": ["cdn.test"]})")},
         "https://other.test/x.png",
         "image",
         "https://page.test/",
         false,
         "block"},
        {"exclusions do not undo other blocks",
         {rule(1, 5, "block", R"({"urlFilter": "||cdn.test^"})"),
          rule(2, 1, "block", R"({"urlFilter": ".png", "excludedRequestDomains": ["cdn.test"]})")},
         "https://cdn.test/x.png",
         "image",
         "https://page.test/",
         false,
         "block"},
        {"initiators",
         {rule(1, 1, "block", R"({"initiatorDomains": ["page.test"]})")},
         "https://a.test/x.png",
         "image",
         "https://www.page.test/",
         false,
         "block"},
        {"other initiators",
         {rule(1, 1, "block", R"({"initiatorDomains": ["page.test"]})")},
         "https://a.test/x.png",
         "image",
         "https://other.test/",
         false,
         "load"},
        {"excluded initiators",
         {rule(1, 1, "block", R"({"excludedInitiatorDomains": ["page.test"]})")},
         "https://a.test/x.png",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"initiators less the excluded",
         {rule(1, 1, "block", R"({"initiatorDomains": ["page.test"], "excludedInitiatorDomains": ["in.page.test"]})")},
         "https://a.test/x.png",
         "image",
         "https://in.page.test/",
         false,
         "load"},
        {"third party",
         {rule(1, 1, "block", R"({"domainType": "thirdParty"})")},
         "https://page.test/x.png",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"case",
         {rule(1, 1, "block", R"({"urlFilter": "ABC", "isUrlFilterCaseSensitive": true})")},
         "https://a.test/abc",
         "image",
         "https://page.test/",
         false,
         "load"},
        {"upgrade",
         {rule(1, 1, "upgradeScheme", R"({"requestDomains": ["a.test"]})")},
         "http://a.test/x.png",
         "image",
         "https://page.test/",
         false,
         "upgrade"},
        {"a higher upgrade beats a block",
         {rule(1, 1, "block", R"({"urlFilter": "x.png"})"), rule(2, 2, "upgradeScheme", R"({"urlFilter": "x.png"})")},
         "http://a.test/x.png",
         "image",
         "https://page.test/",
         false,
         "upgrade"},
        {"allow all requests of a page",
         {rule(1, 1, "block", R"({"urlFilter": ".png"})"),
          rule(2, 2, "allowAllRequests", R"({"urlFilter": "||page.test/safe", "resourceTypes": ["main_frame"]})")},
         "https://a.test/x.png",
         "image",
         "https://page.test/safe/",
         false,
         "load"},
        {"and not of another",
         {rule(1, 1, "block", R"({"urlFilter": ".png"})"),
          rule(2, 2, "allowAllRequests", R"({"urlFilter": "||page.test/safe", "resourceTypes": ["main_frame"]})")},
         "https://a.test/x.png",
         "image",
         "https://page.test/other/",
         false,
         "block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto blocker = content_blocker_for(c.rules);
        // Every rule in these cases should be accepted, so a refused rule shows up here rather
        // than as a wrong outcome.
        EXPECT_TRUE(blocker.refused.empty());
        // The whole generated list is dumped on failure so the entries that caused the outcome can
        // be inspected.
        EXPECT_EQ(outcome(blocker.rules, c.url, c.type, c.page, c.top_frame), c.outcome) << blocker.rules.dump();
    }
}

}  // namespace
