// The URL behaviour the rest of the program leans on: start addresses, redirects, origins.
#include <gtest/gtest.h>

#include <string>

#include "util/url.h"

using vanu::url::HostKind;
using vanu::url::parse_url;
using vanu::url::Url;
using namespace std::string_view_literals;

namespace {

Url parse_ok(std::string_view input, const Url* base = nullptr) {
    auto url = parse_url(input, base);
    EXPECT_TRUE(url.ok()) << "input \"" << input << "\": " << (url ? "" : url.error());
    return url ? std::move(url).value() : Url{};
}

}  // namespace

TEST(UrlParse, NormalisesWhatCallersCompare) {
    struct Case {
        std::string_view input;
        const char* base;
        const char* href;
    };
    const Case cases[] = {
        // Default ports are dropped, others kept.
        {"https://example.com:443/a", nullptr, "https://example.com/a"},
        {"http://example.com:80", nullptr, "http://example.com/"},
        {"wss://example.com:443/socket", nullptr, "wss://example.com/socket"},
        {"http://example.com:443/", nullptr, "http://example.com:443/"},
        {"https://example.com:0080/", nullptr, "https://example.com:80/"},
        // Host case, IDNA, and IP addresses in their canonical form.
        {"HTTPS://User:Pw@EXAMPLE.COM/Path", nullptr, "https://User:Pw@example.com/Path"},
        {"https://Bücher.example/", nullptr, "https://xn--bcher-kva.example/"},
        {"https://a--b.bücher.example/", nullptr, "https://a--b.xn--bcher-kva.example/"},
        {"https://XN--BCHER-KVA.example/", nullptr, "https://xn--bcher-kva.example/"},
        {"http://[2001:DB8:0:0:0:0:0:1]:8080/", nullptr, "http://[2001:db8::1]:8080/"},
        {"http://[::ffff:192.0.2.1]/", nullptr, "http://[::ffff:c000:201]/"},
        {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
        {"http://3232235521/", nullptr, "http://192.168.0.1/"},
        // Paths: dot segments, backslashes in special URLs, escapes.
        {"https://example.com/a/./b/../c/%2E%2e/d", nullptr, "https://example.com/a/d"},
        {"https:\\\\example.com\\a\\b", nullptr, "https://example.com/a/b"},
        {"https://example.com/a b?c d#e f", nullptr, "https://example.com/a%20b?c%20d#e%20f"},
        {"https://example.com/ü?ü#ü", nullptr, "https://example.com/%C3%BC?%C3%BC#%C3%BC"},
        {"https://example.com/?q='x'", nullptr, "https://example.com/?q=%27x%27"},
        // Leading and trailing controls and spaces are trimmed; tabs and newlines vanish anywhere.
        {"  https://example.com/  ", nullptr, "https://example.com/"},
        {"\x01\x1f https://example.com/a \x00\x1f"sv, nullptr, "https://example.com/a"},
        {"https://exa\tmple.com/a\nb\rc", nullptr, "https://example.com/abc"},
        // Relative references, as in a redirect's Location.
        {"../b?x#y", "https://a.example/dir/sub/page", "https://a.example/dir/b?x#y"},
        {"/download/file.zip", "https://a.example:8443/x/y?q#f", "https://a.example:8443/download/file.zip"},
        {"//cdn.example/f", "https://a.example/x", "https://cdn.example/f"},
        {"?page=2", "https://a.example/list?page=1#top", "https://a.example/list?page=2"},
        {"#part", "https://a.example/doc?x", "https://a.example/doc?x#part"},
        {"", "https://a.example/doc?x#y", "https://a.example/doc?x"},
        {"https:other", "https://a.example/dir/page", "https://a.example/dir/other"},
        {"http://b.example/", "https://a.example/", "http://b.example/"},
        // Non-special schemes keep their text.
        {"mailto:Someone@Example.com", nullptr, "mailto:Someone@Example.com"},
        {"data:text/plain,a b", nullptr, "data:text/plain,a b"},
        {"web+app://Host/p", nullptr, "web+app://Host/p"},
        {"file:///home/u/a%20b.txt", nullptr, "file:///home/u/a%20b.txt"},
        {"file://localhost/etc/hosts", nullptr, "file:///etc/hosts"},
        // Ill-formed UTF-8 reads as U+FFFD.
        {"https://example.com/\xff\xc3", nullptr, "https://example.com/%EF%BF%BD%EF%BF%BD"},
    };
    for (const Case& c : cases) {
        std::optional<Url> base;
        if (c.base) base = parse_ok(c.base);
        const Url url = parse_ok(c.input, base ? &*base : nullptr);
        EXPECT_EQ(url.href(), c.href) << "input \"" << c.input << "\"";
    }
}

TEST(UrlParse, ReportsWhyItFails) {
    struct Case {
        const char* input;
        const char* base;
        const char* error;
    };
    const Case cases[] = {
        {"example.com/path", nullptr, "relative URL without a base"},
        {"path", "mailto:a@b.example", "relative URL without a base"},
        {"https://exa mple.com/", nullptr, "invalid domain character"},
        {"https://a%25b.example/", nullptr, "invalid domain character"},
        {"https://ex%00ample.com/", nullptr, "invalid domain character"},
        {"https://example.com:99999/", nullptr, "invalid port number"},
        {"https://example.com:8o/", nullptr, "invalid port number"},
        {"https://", nullptr, "empty host"},
        {"https://user@/path", nullptr, "empty host"},
        {"https://:443/", nullptr, "empty host"},
        {"http://[::1/", nullptr, "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
        {"http://[::1]x/", nullptr, "invalid IPv6 address"},
        {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
        {"http://example.09/", nullptr, "invalid IPv4 address"},
        {"https://xn--a.example/", nullptr, "invalid domain name"},
        {"https://%ff.example/", nullptr, "invalid domain name"},
        {"sc://a<b/", nullptr, "invalid host character"},
    };
    for (const Case& c : cases) {
        std::optional<Url> base;
        if (c.base) base = parse_ok(c.base);
        const auto url = parse_url(c.input, base ? &*base : nullptr);
        ASSERT_FALSE(url.ok()) << "input \"" << c.input << "\" parsed as " << url->href();
        EXPECT_EQ(url.error(), c.error) << "input \"" << c.input << "\"";
    }
}

TEST(UrlParse, AccessorsFollowTheUrlApi) {
    const Url url = parse_ok("https://u:p@[::1]:8443/a/b?q=1#frag");
    EXPECT_EQ(url.protocol(), "https:");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.username(), "u");
    EXPECT_EQ(url.password(), "p");
    EXPECT_EQ(url.host(), "[::1]:8443");
    EXPECT_EQ(url.hostname(), "[::1]");
    EXPECT_EQ(url.host_name(), "[::1]");
    ASSERT_TRUE(url.record.host);
    EXPECT_EQ(url.record.host->kind, HostKind::ipv6);
    EXPECT_EQ(url.port(), "8443");
    EXPECT_EQ(url.port_number(), 8443);
    EXPECT_EQ(url.effective_port(), 8443);
    EXPECT_EQ(url.pathname(), "/a/b");
    EXPECT_EQ(url.search(), "?q=1");
    EXPECT_EQ(url.hash(), "#frag");
    EXPECT_EQ(url.origin(), "https://[::1]:8443");
    EXPECT_TRUE(url.is_special());

    const Url plain = parse_ok("http://example.com?#");
    EXPECT_EQ(plain.port(), "");
    EXPECT_EQ(plain.port_number(), std::nullopt);
    EXPECT_EQ(plain.effective_port(), 80);
    EXPECT_EQ(plain.search(), "");  // an empty query and fragment read as "" but stay in href
    EXPECT_EQ(plain.hash(), "");
    EXPECT_EQ(plain.href(), "http://example.com/?#");

    const Url mail = parse_ok("mailto:someone@example.com");
    EXPECT_TRUE(mail.has_opaque_path());
    EXPECT_FALSE(mail.is_special());
    EXPECT_EQ(mail.host_name(), std::nullopt);
    EXPECT_EQ(mail.host(), "");
    EXPECT_EQ(mail.effective_port(), std::nullopt);
    EXPECT_EQ(mail.pathname(), "someone@example.com");
    EXPECT_EQ(mail.origin(), "null");

    const Url file = parse_ok("file:///tmp/x");
    EXPECT_EQ(file.host_name(), "");  // a file URL has an empty host, not none
    EXPECT_EQ(file.origin(), "null");
}

TEST(UrlParse, RecordEditsSerialiseBack) {
    // A referrer drops credentials and the fragment: callers edit the record and take href().
    Url url = parse_ok("https://user:secret@example.com/page?x=1#section");
    url.record.username.clear();
    url.record.password.clear();
    url.record.fragment.reset();
    EXPECT_EQ(url.href(), "https://example.com/page?x=1");

    // A path whose first segment is empty must not read back as a host.
    const Url odd = parse_ok("web+app:/.//not-a-host/");
    EXPECT_EQ(odd.href(), "web+app:/.//not-a-host/");
    EXPECT_EQ(parse_ok(odd.href()).href(), odd.href());
}

TEST(UrlOrigin, SameOriginComparesSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"https://example.com/a", "https://EXAMPLE.com:443/b?c", true},
        {"https://example.com/", "http://example.com/", false},
        {"https://example.com/", "https://example.com:8443/", false},
        {"https://example.com/", "https://www.example.com/", false},
        {"https://user:pw@example.com/", "https://example.com/", true},
        {"http://[::1]:8080/", "http://[0:0::1]:8080/x", true},
        {"blob:https://example.com/0b1f", "https://example.com/", true},
        {"blob:ftp://example.com/0b1f", "ftp://example.com/", false},
        {"data:text/plain,x", "data:text/plain,x", false},
        {"file:///a", "file:///a", false},
        {"about:blank", "about:blank", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vanu::url::same_origin(parse_ok(c.a), parse_ok(c.b)), c.same) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(parse_ok("blob:https://example.com:8443/0b1f").origin(), "https://example.com:8443");
    EXPECT_EQ(parse_ok("ws://example.com:80/").origin(), "ws://example.com");
}
