// Which origins may use passkeys and which relying-party id a request gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/passkey/page_origin.h"

namespace vanu::passkey {
namespace {

struct Case {
    const char* scheme;
    const char* host;
    std::optional<std::string> requested;
    std::optional<std::string> expected;  // nullopt: SecurityError
};

TEST(PasskeyRelyingParty, RulesTable) {
    const Case cases[] = {
        // The page's own host.
        {"https", "A.B.C", std::nullopt, "a.b.c"},
        {"https", "example.com", "EXAMPLE.com", "example.com"},
        {"https", "", std::nullopt, std::nullopt},
        // A registrable suffix at a label boundary.
        {"https", "a.b.c", "B.C", "b.c"},
        {"https", "login.example.com", "example.com", "example.com"},
        {"https", "a.b.c", "xb.c", std::nullopt},
        {"https", "a.b.c", "b.d", std::nullopt},
        {"https", "ab.c", "b.c", std::nullopt},
        // Public suffixes: an unlisted top-level label, a listed multi-label one, a private one.
        {"https", "a.b.c", "c", std::nullopt},
        {"https", "x.co.uk", "co.uk", std::nullopt},
        {"https", "y.x.co.uk", "x.co.uk", "x.co.uk"},
        {"https", "me.github.io", "github.io", std::nullopt},
        {"https", "github.io", std::nullopt, "github.io"},
        {"https", "github.io", "github.io", "github.io"},
        // An empty requested id.
        {"https", "example.com", "", std::nullopt},
        // A mismatched relying party.
        {"https", "example.com", "evil.com", std::nullopt},
        {"http", "localhost", "evil.com", std::nullopt},
        // Trailing dots only match each other.
        {"https", "www.example.com.", "example.com.", "example.com."},
        {"https", "www.example.com", "example.com.", std::nullopt},
        {"https", "www.example.com.", "example.com", std::nullopt},
        // Non-secure origins: only the loopback names, compared before lower-casing.
        {"http", "localhost", std::nullopt, "localhost"},
        {"http", "127.0.0.1", std::nullopt, "127.0.0.1"},
        {"http", "[::1]", std::nullopt, "[::1]"},
        {"http", "app.localhost", std::nullopt, "app.localhost"},
        {"http", "LOCALHOST", std::nullopt, std::nullopt},
        {"http", "example.com", std::nullopt, std::nullopt},
        {"http", "127.0.0.2", std::nullopt, std::nullopt},
        {"http", "foo.localhost", "localhost", std::nullopt},
        // An address host is its own relying party and nothing shorter is.
        {"http", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"http", "127.0.0.1", "0.0.1", std::nullopt},
        {"http", "127.0.0.1", "0.1", std::nullopt},
        {"http", "127.0.0.1", "1", std::nullopt},
        {"https", "192.168.1.20", std::nullopt, "192.168.1.20"},
        {"https", "192.168.1.20", "168.1.20", std::nullopt},
        {"https", "10.1.2.3", "10.1.2.3", "10.1.2.3"},
        {"http", "[::1]", "[::1]", "[::1]"},
        {"http", "[::1]", "::1", std::nullopt},
        {"https", "[2001:db8::1:2]", "1:2]", std::nullopt},
        {"https", "[2001:db8::1:2]", "[2001:DB8::1:2]", "[2001:db8::1:2]"},
        // Other schemes.
        {"file", "", std::nullopt, std::nullopt},
        {"vanu-app", "localhost", std::nullopt, std::nullopt},
        {"", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        PageOrigin origin = make_page_origin(c.scheme, c.host, 0);
        auto id = relying_party_id(origin, c.requested);
        std::string label = std::string(c.scheme) + "://" + c.host + " asks " + c.requested.value_or("(none)");
        if (c.expected) {
            ASSERT_TRUE(id.ok()) << label;
            EXPECT_EQ(*id, *c.expected) << label;
        } else {
            ASSERT_FALSE(id.ok()) << label;
            EXPECT_EQ(id.error(), PasskeyError::SecurityError) << label;
        }
    }
}

TEST(PasskeyRelyingParty, PublicSuffixLengths) {
    EXPECT_EQ(public_suffix_length(""), 0u);
    EXPECT_EQ(public_suffix_length("c"), 1u);
    EXPECT_EQ(public_suffix_length("b.c"), 1u);
    EXPECT_EQ(public_suffix_length("example.com"), 3u);
    EXPECT_EQ(public_suffix_length("example.com."), 4u);
    EXPECT_EQ(public_suffix_length("x.co.uk"), 5u);
    EXPECT_EQ(public_suffix_length("me.github.io"), 9u);
    EXPECT_EQ(public_suffix_length("127.0.0.1"), 1u);
}

}  // namespace
}  // namespace vanu::passkey
