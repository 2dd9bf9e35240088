// Remote address patterns and label globs: what the parsers accept and what they match.
#include <gtest/gtest.h>

#include "platform/permissions/permissions.h"

using vanu::platform::FrameOrigin;
using vanu::platform::GlobPattern;
using vanu::platform::RemotePattern;

// Parsing lowercases the scheme and host and fills in the default port when none is written: 443
// for https, 80 for http. It rewrites an IPv6 address in its short lowercase form, so
// [0:0:0:0:0:0:0:1] becomes [::1]. Colons inside IPv6 brackets must be escaped with a backslash.
TEST(RemotePattern, AcceptsLiteralOriginsAndNormalisesThem) {
    // host holds the normalised form, with the brackets kept for IPv6.
    struct Case {
        const char* pattern;
        const char* scheme;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"https://app.quor.example/*", "https", "app.quor.example", 443},
        {"http://127.0.0.1:8080/*", "http", "127.0.0.1", 8080},
        {"https://h:443/*", "https", "h", 443},  // the default port written out
        {"http://h:80/*", "http", "h", 80},
        {"HTTPS://App.Example.COM/*", "https", "app.example.com", 443},
        {"http://[\\:\\:1]:8080/*", "http", "[::1]", 8080},
        {"http://[0\\:0\\:0\\:0\\:0\\:0\\:0\\:1]/*", "http", "[::1]", 80},
        {"https://[2001\\:db8\\:\\:A]/*", "https", "[2001:db8::a]", 443},
        {"myscheme://host:9/*", "myscheme", "host", 9},
    };
    for (const auto& c : cases) {
        auto parsed = RemotePattern::parse(c.pattern);
        ASSERT_TRUE(parsed) << c.pattern << ": " << parsed.error();
        EXPECT_EQ(parsed->scheme(), c.scheme) << c.pattern;
        EXPECT_EQ(parsed->host(), c.host) << c.pattern;
        EXPECT_EQ(parsed->port(), c.port) << c.pattern;
    }
}

TEST(RemotePattern, RefusesMalformedPatternsWithAText) {
    const char* bad[] = {
        "https://h",            // no path
        "https://h/",           // not the whole site
        "https://h/app/*",      // a path prefix
        "https://h/**",         //
        "https://*.h/*",        // a wildcard host
        "https://h?x/*",        //
        "https://h(1)/*",       //
        "https://h\\x/*",       //
        "https:///*",           // no host
        "h/*",                  // no scheme
        "://h/*",               //
        "1http://h/*",          // not a scheme
        "http://[::1]/*",       // unescaped colons in IPv6
        "http://[\\:\\:1/*",    // unclosed bracket
        "http://[\\:\\:zz]/*",  // not an IPv6 address
        "http://[\\:\\:1]x/*",  // text after the address
        "http://[1\\x]/*",      // another escape
        "http://h:/*",          // empty port
        "http://h:0/*",         //
        "http://h:65536/*",     //
        "http://h:8o/*",        //
        "http://h:80:80/*",     //
        "http://user@h/*",      // credentials
    };
    // Every refusal carries the same error prefix, whatever step failed.
    for (const char* pattern : bad) {
        auto parsed = RemotePattern::parse(pattern);
        ASSERT_FALSE(parsed) << pattern << " was accepted";
        EXPECT_NE(parsed.error().find("Invalid remote address pattern"), std::string::npos) << parsed.error();
    }
}

// An origin's port 0 counts as the scheme's default port, so it matches a pattern whether 443 is
// written or left out. Hosts compare whole and without regard to case, never as a suffix or
// prefix. IPv6 hosts compare as addresses, so [0:0::1] matches [::1] but a bare ::1 does not.
TEST(RemotePattern, MatchesExactSchemeHostAndEffectivePortOnly) {
    struct Case {
        const char* pattern;
        FrameOrigin origin;
        bool matches;
    };
    const Case cases[] = {
        {"https://app.example/*", {"https", "app.example", 0}, true},
        {"https://app.example/*", {"https", "app.example", 443}, true},
        {"https://app.example:443/*", {"https", "app.example", 0}, true},
        {"https://app.example/*", {"https", "APP.example", 0}, true},
        {"https://app.example/*", {"http", "app.example", 0}, false},
        {"https://app.example/*", {"https", "app.example", 8443}, false},
        {"https://app.example/*", {"https", "app.example.evil.test", 0}, false},
        {"https://app.example/*", {"https", "evil.app.example", 0}, false},
        {"https://app.example/*", {"https", "app.exampl", 0}, false},
        {"http://127.0.0.1:8080/*", {"http", "127.0.0.1", 8080}, true},
        {"http://127.0.0.1:8080/*", {"http", "127.0.0.1", 808}, false},
        {"http://127.0.0.1:8080/*", {"http", "127.0.0.2", 8080}, false},
        {"http://127.0.0.1:8080/*", {"http", "127.0.0.1", 80}, false},
        {"http://[\\:\\:1]:8080/*", {"http", "[::1]", 8080}, true},
        {"http://[\\:\\:1]:8080/*", {"http", "[0:0::1]", 8080}, true},
        {"http://[\\:\\:1]:8080/*", {"http", "[::2]", 8080}, false},
        {"http://[\\:\\:1]:8080/*", {"http", "::1", 8080}, false},
        {"https://app.example/*", {"", "", 0}, false},  // an opaque origin
        {"https://app.example/*", {"vanu-app", "app.example", 0}, false},
    };
    // Each pattern is parsed again for every case, and a parse failure stops the test before
    // matches is called.
    for (const auto& c : cases) {
        auto parsed = RemotePattern::parse(c.pattern);
        ASSERT_TRUE(parsed) << c.pattern;
        EXPECT_EQ(parsed->matches(c.origin), c.matches)
            << c.pattern << " vs " << c.origin.scheme << "://" << c.origin.host << ":" << c.origin.port;
    }
}

// A glob must match the whole label, and case matters. * matches any run, even an empty one, and ?
// exactly one character. Brackets hold a class, with ! to negate and - for ranges. A backslash
// makes the next character literal. So *-*-* needs at least two hyphens, which vanu-3 lacks.
TEST(GlobPattern, LabelGlobs) {
    struct Case {
        const char* glob;
        const char* label;
        bool matches;
    };
    const Case cases[] = {
        {"vanu", "vanu", true},
        {"vanu", "vanu-1", false},
        {"vanu", "Vanu", false},
        {"vanu-*", "vanu-1", true},
        {"vanu-*", "vanu-popup-12", true},
        {"vanu-*", "vanu-", true},
        {"vanu-*", "vanu", false},
        {"vanu-*", "xvanu-1", false},
        {"vanu-*", "vanux-1", false},
        {"vanu-*", "extension-1", false},
        {"*", "", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[ab]x", "bx", true},
        {"[!ab]x", "bx", false},
        {"[a-c]*", "cat", true},
        {"[a-c]*", "dog", false},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"*-*-*", "vanu-popup-3", true},
        {"*-*-*", "vanu-3", false},
    };
    for (const auto& c : cases) {
        auto glob = GlobPattern::compile(c.glob);
        ASSERT_TRUE(glob) << c.glob;
        EXPECT_EQ(glob->matches(c.label), c.matches) << c.glob << " vs " << c.label;
    }
    // Compiling fails on an unclosed class, a trailing backslash, an unfinished range and a stray
    // closing bracket.
    for (const char* bad : {"vanu-[", "a\\", "[a-", "x]"}) EXPECT_FALSE(GlobPattern::compile(bad)) << bad;
}
