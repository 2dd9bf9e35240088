/*
 * Tests MatchPattern, which parses extension match patterns, and glob_matches, which matches
 * content-script globs. A pattern is parsed once. The parsed value then answers four questions:
 * whether a URL matches, how the pattern is written as WebKit patterns, whether a separate port
 * check is needed on top of those, and whether it contains a narrower pattern. The tables pin down
 * scheme sets, host wildcards, port rules, path wildcards and which malformed patterns are
 * refused.
 */
#include "webext/match_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vanu::webext::glob_matches;
using vanu::webext::MatchPattern;

namespace {

struct Case {
    const char* pattern;
    const char* url;
    bool matches;
};

TEST(MatchPattern, MatchesTheWayExtensionsExpect) {
    // "<all_urls>" covers http, https and file but not about: or extension pages. "*://" covers
    // http, https and ws. "*.example.com" also matches example.com itself, but not a host that
    // merely ends in those letters or only starts with them. Hosts match regardless of case, and a
    // "?" in a pattern path is literal.
    const std::vector<Case> cases = {
        {"<all_urls>", "http://example.com/", true},
        {"<all_urls>", "https://127.0.0.1:8443/x?y", true},
        {"<all_urls>", "file:///etc/hosts", true},
        {"<all_urls>", "about:blank", false},
        {"<all_urls>", "webkit-extension://abc/page.html", false},
        {"*://*/*", "http://a.b/", true},
        {"*://*/*", "https://a.b/c", true},
        {"*://*/*", "ws://a.b/", true},
        {"*://*/*", "ftp://a.b/", false},
        {"*://*/*", "file:///x", false},
        {"http://*/*", "https://a.b/", false},
        {"https://*.example.com/*", "https://example.com/", true},
        {"https://*.example.com/*", "https://a.b.example.com/x", true},
        {"https://*.example.com/*", "https://badexample.com/", false},
        {"https://*.example.com/*", "https://example.com.evil.org/", false},
        {"https://example.com/*", "https://EXAMPLE.com/path", true},
        {"https://example.com/*", "https://www.example.com/", false},
        {"http://example.com/a/*", "http://example.com/a/b", true},
        {"http://example.com/a/*", "http://example.com/b/a/", false},
        {"http://example.com/*.html", "http://example.com/dir/x.html", true},
        {"http://example.com/*foo", "http://example.com/x?q=foo", true},
        {"http://example.com/", "http://example.com/?q", false},
        {"http://example.com/?q", "http://example.com/?q", true},
        {"http://example.com/a?b", "http://example.com/aXb", false},
        // A pattern without a port matches every port; with one, only that port.
        {"http://127.0.0.1/*", "http://127.0.0.1:18765/", true},
        {"http://127.0.0.1/*", "http://127.0.0.1/", true},
        {"http://127.0.0.1:18765/*", "http://127.0.0.1:18765/p", true},
        {"http://127.0.0.1:18765/*", "http://127.0.0.1:18766/p", false},
        {"http://127.0.0.1:18765/*", "http://127.0.0.1/p", false},
        {"http://example.com:80/*", "http://example.com/", true},
        {"http://example.com:*/*", "http://example.com:1234/", true},
        {"http://[::1]:8080/*", "http://[::1]:8080/", true},
        {"http://[::1]/*", "http://[::1]:9/", true},
        {"file:///home/*", "file:///home/u/a.txt", true},
        {"file:///home/*", "file:///etc/a.txt", false},
        {"webkit-extension://abc/*", "webkit-extension://abc/p.html", true},
        {"webkit-extension://abc/*", "webkit-extension://abd/p.html", false},
        {"http://example.com/*", "not a url", false},
    };
    for (const auto& c : cases) {
        auto p = MatchPattern::parse(c.pattern);
        // The parse error is streamed only when parsing fails, so a bad row shows why it was
        // rejected.
        ASSERT_TRUE(p) << c.pattern << ": " << p.error();
        EXPECT_EQ(p->matches_url(c.url), c.matches) << c.pattern << " vs " << c.url;
    }
}

TEST(MatchPattern, RefusesWhatTheGrammarDoesNot) {
    // The refused patterns are: empty, no scheme, no path, an unknown scheme, a star that is not a
    // whole leading label, a star mid-host, an empty host with a port, a port over 65535, a
    // non-numeric port, an empty https host, and a file URL with a host.
    for (const char* bad :
         {"", "example.com", "http://example.com", "chrome://x/*", "http://*foo/*", "http://a.*.com/*", "http://:80/*",
          "http://example.com:99999/*", "http://example.com:x/*", "https:///*", "file://host/x"}) {
        EXPECT_FALSE(MatchPattern::parse(bad)) << bad;
    }
}

TEST(MatchPattern, TranslatesToWebKitPatternsWithoutPorts) {
    struct Row {
        const char* pattern;
        std::vector<std::string> webkit;
        bool guard;
    };
    const std::vector<Row> rows = {
        {"<all_urls>", {"http://*/*", "https://*/*", "file:///*", "ftp://*/*"}, false},
        {"*://*/*", {"http://*/*", "https://*/*"}, false},
        {"https://*.example.com/a*", {"https://*.example.com/a*"}, false},
        {"http://127.0.0.1:8080/*", {"http://127.0.0.1/*"}, true},
        {"file:///tmp/*", {"file:///tmp/*"}, false},
    };
    for (const auto& row : rows) {
        auto p = MatchPattern::parse(row.pattern);
        ASSERT_TRUE(p) << row.pattern;
        EXPECT_EQ(p->to_webkit_patterns(), row.webkit) << row.pattern;
        EXPECT_EQ(p->needs_port_guard(), row.guard) << row.pattern;
    }
}

TEST(MatchPattern, ContainsNarrowerPatterns) {
    struct Row {
        const char* wide;
        const char* narrow;
        bool contains;
    };
    // A pattern restricted to one port does not contain the same host with no port, but a portless
    // pattern contains every port. A concrete host never contains a wildcard host, and different
    // schemes never contain one another.
    const std::vector<Row> rows = {
        {"<all_urls>", "https://a.com/*", true},           {"*://*/*", "https://a.com/x", true},
        {"https://*.a.com/*", "https://b.a.com/*", true},  {"https://*.a.com/*", "https://*.b.a.com/*", true},
        {"https://b.a.com/*", "https://*.a.com/*", false}, {"http://a.com/*", "https://a.com/*", false},
        {"http://a.com:81/*", "http://a.com/*", false},    {"http://a.com/*", "http://a.com:81/*", true},
        {"https://a.com/x/*", "https://a.com/y", false},
    };
    for (const auto& row : rows) {
        auto wide = MatchPattern::parse(row.wide);
        auto narrow = MatchPattern::parse(row.narrow);
        ASSERT_TRUE(wide && narrow);
        EXPECT_EQ(wide->contains(*narrow), row.contains) << row.wide << " / " << row.narrow;
    }
}

TEST(MatchPattern, GlobsOfContentScripts) {
    // A "?" stands for exactly one character, and "*" stands for any run of characters, including
    // an empty one.
    EXPECT_TRUE(glob_matches("*example*", "http://www.example.com/"));
    EXPECT_TRUE(glob_matches("http://???.a.com/*", "http://www.a.com/x"));
    EXPECT_FALSE(glob_matches("http://???.a.com/*", "http://ww.a.com/x"));
    EXPECT_TRUE(glob_matches("*", ""));
    EXPECT_FALSE(glob_matches("a*b", "a"));
    EXPECT_TRUE(glob_matches("a*b*c", "aXbYbZc"));
}

// Globs and addresses come from extensions and pages, so matching must hold its answer however
// the stars fall, and across globs longer than a machine word.
TEST(MatchPattern, GlobsWithManyStarsAndLongTexts) {
    // Long texts of "a" combined with many stars should still give the right answer. Literal
    // prefixes of 63, 64 and 141 characters check globs on both sides of 64 characters.
    const std::string as(5000, 'a');
    // The single "?" in the middle must consume exactly one character, so "Z" matches and an empty
    // gap does not.
    const std::string long_literal = std::string(70, 'x') + "?" + std::string(70, 'y');
    struct Row {
        std::string glob, text;
        bool matches;
    };
    const std::vector<Row> rows = {
        {"***", "", true},
        {"a**b", "ab", true},
        {"a**b", "aXYb", true},
        {"*a*a*a*a*b", as, false},
        {"*a*a*a*a*b", as + "b", true},
        {"*a*a*a*a*", as, true},
        {std::string(3000, '*') + "b", as, false},
        {std::string(2000, '*') + "a", as, true},
        {"*" + std::string(100, 'a') + "*" + std::string(100, 'a') + "file://*", as + "file://x", true},
        {"*" + std::string(100, 'a') + "*" + std::string(100, 'a') + "file://*", as + "files", false},
        {long_literal, std::string(70, 'x') + "Z" + std::string(70, 'y'), true},
        {long_literal, std::string(70, 'x') + std::string(70, 'y'), false},
        {long_literal + "*", std::string(70, 'x') + "?" + std::string(70, 'y') + "tail", true},
        {std::string(64, 'x') + "*", std::string(64, 'x'), true},
        {std::string(63, 'x') + "*y", std::string(63, 'x') + "y", true},
        {std::string(63, 'x') + "*y", std::string(63, 'x') + "yz", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(glob_matches(row.glob, row.text), row.matches)
            << row.glob.substr(0, 40) << " (" << row.glob.size() << ") / " << row.text.substr(0, 40) << " ("
            << row.text.size() << ")";
    // In a match pattern's path "?" is no wildcard.
    auto pattern = MatchPattern::parse("https://a.com/a?c*");
    ASSERT_TRUE(pattern);
    // "?c=1" matches the literal "?c"; "abc" would match only if "?" were a wildcard.
    EXPECT_TRUE(pattern->matches_url("https://a.com/a?c=1"));
    EXPECT_FALSE(pattern->matches_url("https://a.com/abc"));
}

}  // namespace
