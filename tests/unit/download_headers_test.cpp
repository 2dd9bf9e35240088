// The headers of each download hop: which page address is trusted, the Referer it gives, the
// user agent, and the cookies chosen for an address.
#include <gtest/gtest.h>

#include <chrono>

#include "app/download/download_headers.h"

namespace vanu::download {
namespace {

// Parses a test address and marks the test failed if it does not parse.
url::Url parsed(const std::string& text) {
    auto address = url::parse_url(text);
    EXPECT_TRUE(address.ok()) << text;
    return *address;
}

TEST(DownloadHeaders, RefererFollowsTheSourceAndTheRequestOrigins) {
    struct Case {
        std::optional<std::string> source;
        std::string request;
        std::optional<std::string> referer;
    } cases[] = {
        // Same origin: the whole page address, without credentials and fragment.
        {"https://a.example/p?q=1#frag", "https://a.example/file.pdf", "https://a.example/p?q=1"},
        {"https://user:pw@a.example/p?q#f", "https://a.example/x", "https://a.example/p?q"},
        {"http://a.example:80/p", "http://a.example/x", "http://a.example/p"},
        // Another origin: the origin alone.
        {"https://user:pw@a.example/p?q#f", "https://b.example/x", "https://a.example/"},
        {"http://a.example:8080/p", "https://b.example/", "http://a.example:8080/"},
        {"http://[::1]:5/p", "http://127.0.0.1:5/", "http://[::1]:5/"},
        {"http://a.example/p", "http://a.example:81/x", "http://a.example/"},
        // From https down to http: nothing.
        {"https://a.example/p", "http://b.example/x", std::nullopt},
        {"https://a.example/p", "http://a.example/x", std::nullopt},
        // Sources that cannot be one.
        {std::nullopt, "https://a.example/x", std::nullopt},
        {"ftp://a.example/p", "http://a.example/x", std::nullopt},
        {"about:blank", "http://a.example/x", std::nullopt},
        {"not an address", "http://a.example/x", std::nullopt},
        {"https://a.example/p", "ftp://a.example/x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.value_or("(none)") + " -> " + c.request);
        // No cookie and no agent are passed in, so neither header may appear.
        auto headers = build_download_headers(std::nullopt, std::nullopt, c.source, parsed(c.request));
        EXPECT_EQ(headers.referer, c.referer);
        EXPECT_FALSE(headers.cookie);
        EXPECT_FALSE(headers.user_agent);
    }
}

// The agent is sent unchanged unless it holds CR, LF, NUL or DEL. An empty agent and UTF-8 bytes
// are allowed. The cookie argument passes through in every case.
TEST(DownloadHeaders, UserAgentIsSentOnlyAsAValidHeaderValue) {
    struct Case {
        std::string agent;
        bool sent;
    } cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64) Test/1.0", true},
        {"", true},
        {"caf\xC3\xA9 agent", true},
        {"line\nbreak", false},
        {"carriage\rreturn", false},
        {std::string("nul\0byte", 8), false},
        {"del\x7f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        auto headers = build_download_headers(std::string("a=1"), c.agent, std::nullopt, parsed("http://h/"));
        EXPECT_EQ(headers.user_agent.has_value(), c.sent);
        if (c.sent) {
            EXPECT_EQ(*headers.user_agent, c.agent);
        }
        EXPECT_EQ(headers.cookie, "a=1");
    }
}

TEST(DownloadHeaders, PageAddressIsTrustedOnlyForTheWebViewsOwnOrigin) {
    struct Case {
        std::optional<std::string> page;
        std::optional<std::string> current;
        bool trusted;
    } cases[] = {
        {"http://127.0.0.1:4000/p?q#f", "http://127.0.0.1:4000/other", true},
        {"https://a.example:443/x", "https://a.example/y", true},
        {"https://a.example/x", "http://a.example/x", false},
        {"http://127.0.0.1:4000/p", "http://127.0.0.1:4001/p", false},
        {"http://127.0.0.1:4000/p", "http://localhost:4000/p", false},
        {"http://127.0.0.1:4000/p", std::nullopt, false},
        {std::nullopt, "http://127.0.0.1:4000/p", false},
        {"about:blank", "about:blank", false},
        {"file:///tmp/a", "file:///tmp/a", false},
        {"relative/page", "http://127.0.0.1:4000/p", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.value_or("(none)") + " in " + c.current.value_or("(none)"));
        auto trusted = trusted_page_url(c.page, c.current);
        EXPECT_EQ(trusted.has_value(), c.trusted);
        if (trusted) {
            EXPECT_EQ(trusted->href(), url::parse_url(*c.page)->href());
        }
    }
}

// Every cookie made here has the value "v"; expires stays empty unless given.
platform::Cookie cookie(std::string name, std::string domain, std::string path = "/", bool secure = false,
                        std::optional<std::int64_t> expires = std::nullopt) {
    return platform::Cookie{std::move(name), "v", std::move(domain), std::move(path), secure, expires};
}

std::vector<std::string> names(const std::vector<platform::Cookie>& cookies) {
    std::vector<std::string> out;
    for (const auto& c : cookies) out.push_back(c.name);
    return out;
}

// A cookie is taken when its domain equals the host, optionally with a leading dot. The "/fil"
// cookie misses "/files/x", "/files/" misses "/files", and "/files" misses "/filesystem". Secure
// cookies go only to https, and an expiry at or before now, including 0, drops a cookie. Results
// sort by path length, longest first, with ties in store order. For /files/x that gives relative
// (8), slash (7), files (6), root and fresh (1), then no-path (0).
TEST(DownloadCookies, IpHostsTakeMatchingCookiesLongestPathFirst) {
    const std::int64_t now = 1'700'000'000;
    std::vector<platform::Cookie> store = {
        cookie("root", "127.0.0.1", "/"),
        cookie("files", ".127.0.0.1", "/files"),
        cookie("secure", "127.0.0.1", "/", true),
        cookie("expired", "127.0.0.1", "/", false, now - 10),
        cookie("epoch", "127.0.0.1", "/", false, 0),
        cookie("fresh", "127.0.0.1", "/", false, now + 1000),
        cookie("other-ip", "127.0.0.2", "/"),
        cookie("name", "localhost", "/"),
        cookie("no-domain", "", "/"),
        cookie("prefix-only", "127.0.0.1", "/fil"),
        cookie("slash", "127.0.0.1", "/files/"),
        cookie("relative", "127.0.0.1", "relative"),  // counts as "/", sorts by its own length
        cookie("no-path", "127.0.0.1", ""),
        cookie("mapped", "::ffff:127.0.0.1", "/"),
    };
    EXPECT_EQ(names(cookies_for_ip_host(store, parsed("http://127.0.0.1:8000/files/x"), now)),
              (std::vector<std::string>{"relative", "slash", "files", "root", "fresh", "no-path"}));
    EXPECT_EQ(names(cookies_for_ip_host(store, parsed("https://127.0.0.1/files"), now)),
              (std::vector<std::string>{"relative", "files", "root", "secure", "fresh", "no-path"}));
    EXPECT_EQ(names(cookies_for_ip_host(store, parsed("http://127.0.0.1/filesystem"), now)),
              (std::vector<std::string>{"relative", "root", "fresh", "no-path"}));

    std::vector<platform::Cookie> v6 = {
        cookie("bracketed", "[::1]", "/"),           cookie("plain", "::1", "/"),    cookie("dotted", ".[::1]", "/"),
        cookie("long-form", "0:0:0:0:0:0:0:1", "/"), cookie("v4", "127.0.0.1", "/"),
    };
    // For the host ::1, bracketed, bare, dot-prefixed and fully written forms all match, so IPv6
    // domains compare by address value; the IPv4 cookie does not.
    EXPECT_EQ(names(cookies_for_ip_host(v6, parsed("http://[::1]:9/x"), now)),
              (std::vector<std::string>{"bracketed", "plain", "dotted", "long-form"}));
}

// The fake records each request, "*" for all_cookies and the address for cookies_for_url. A field
// left empty stands for a store that gave no answer.
class FakeCookies : public platform::CookieSource {
public:
    std::optional<std::vector<platform::Cookie>> all;
    std::optional<std::vector<platform::Cookie>> for_url;
    std::vector<std::string> asked;

    std::optional<std::vector<platform::Cookie>> all_cookies() override {
        asked.push_back("*");
        return all;
    }
    std::optional<std::vector<platform::Cookie>> cookies_for_url(const std::string& url) override {
        asked.push_back(url);
        return for_url;
    }
};

// An IP host reads all cookies and filters them by address, giving "b=2; a=1" in
// longest-path-first order. A name host asks the store for the full address, query and fragment
// included. Pairs are joined with "; ", keeping values with spaces and empty values. An empty
// list, no answer, or a list whose only cookie has a line break yields no header.
TEST(DownloadCookies, HeaderJoinsPairsAndLeavesOutWhatCannotBeSent) {
    FakeCookies store;
    store.all = std::vector<platform::Cookie>{platform::Cookie{"a", "1", "127.0.0.1", "/", false, {}},
                                              platform::Cookie{"b", "2", "127.0.0.1", "/deep", false, {}}};
    store.for_url = std::vector<platform::Cookie>{platform::Cookie{"n", "x y", "h.example", "/", false, {}},
                                                  platform::Cookie{"m", "", "h.example", "/", false, {}}};
    EXPECT_EQ(cookie_header_for_url(store, parsed("http://127.0.0.1:1/deep/file")), "b=2; a=1");
    EXPECT_EQ(cookie_header_for_url(store, parsed("http://h.example/f?x#y")), "n=x y; m=");
    EXPECT_EQ(store.asked, (std::vector<std::string>{"*", "http://h.example/f?x#y"}));

    store.for_url = std::vector<platform::Cookie>{};
    EXPECT_FALSE(cookie_header_for_url(store, parsed("http://h.example/")));
    store.for_url = std::nullopt;  // the store did not answer
    EXPECT_FALSE(cookie_header_for_url(store, parsed("http://h.example/")));
    store.all = std::nullopt;
    EXPECT_FALSE(cookie_header_for_url(store, parsed("http://127.0.0.1/")));
    store.for_url = std::vector<platform::Cookie>{platform::Cookie{"bad", "line\nbreak", "h.example", "/", false, {}}};
    EXPECT_FALSE(cookie_header_for_url(store, parsed("http://h.example/")));
}

}  // namespace
}  // namespace vanu::download
