// Which host's challenges the main window answers, and what its sign-in dialog says.
#include <gtest/gtest.h>

#include "app/window/auth.h"

namespace vanu::auth {
namespace {

// Letters fold only in ASCII, and any number of trailing dots is ignored. A different suffix, an
// added subdomain and an empty host never match. "ä" and "Ä" are different bytes, so they stay
// unequal.
TEST(AuthRules, HostsCompareWithoutCaseAndTrailingDots) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Example.COM..", "example.com", true},    {"example.com", "example.com.", true},
        {"LOCALHOST.", "localhost", true},         {"example.com", "example.co", false},
        {"example.com", "www.example.com", false}, {"", "example.com", false},
        {"exämple.com", "EXäMPLE.com", true},      {"exämple.com", "exÄmple.com", false},  // only ASCII letters fold
    };
    for (const Case& c : cases) EXPECT_EQ(same_host(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// On a first attempt, the message names the host and the informative text names the realm; an
// empty realm becomes "this server". On a retry, both texts switch to the failure wording and the
// realm is no longer mentioned. The field and button labels do not change.
TEST(AuthRules, SignInTexts) {
    auto first = sign_in_texts("127.0.0.1", "Zone", false);
    EXPECT_EQ(first.message, "Sign In to 127.0.0.1");
    EXPECT_EQ(first.informative, "Enter the username and password for Zone.");
    auto no_realm = sign_in_texts("127.0.0.1", "", false);
    EXPECT_EQ(no_realm.informative, "Enter the username and password for this server.");
    auto again = sign_in_texts("127.0.0.1", "Zone", true);
    EXPECT_EQ(again.message, "Couldn't Sign In to 127.0.0.1");
    EXPECT_EQ(again.informative, "The username or password was incorrect. Try again.");
    EXPECT_EQ(first.user_label, "Username:");
    EXPECT_EQ(first.password_label, "Password:");
    EXPECT_EQ(first.sign_in, "Sign In");
    EXPECT_EQ(first.cancel, "Cancel");
}

}  // namespace
}  // namespace vanu::auth
