// The link and sign-in policy functions as the page scripts export them, run in a page of the
// real program: which host is which site, what a window.open asks for, which addresses are
// sign-in flows and which belong to the wrapped site.
#include <gtest/gtest.h>

#include "page_scripts_support.h"

namespace vanu::test::page_scripts {
namespace {

// One call to a policy function that the page scripts export: its name, its argument array, and
// the JSON answer it must give, compared exactly.
struct PolicyCase {
    std::string fn;
    nlohmann::json args;
    nlohmann::json expected;
};

// Serves every case to a fixture page, which runs each one in the real program and reports all the
// answers in a single list, in case order.
TEST(PageScriptsPolicy, PolicyFunctionsAnswerAsSpecified) {
    FixtureSite site("127.0.0.1");
    const std::string s = site.url("");
    const std::string o = "http://127.0.0.2:8080";  // another site; never loaded
    // Among the cases, a login path on o counts as sign-in only with a query such as client_id,
    // next or SAMLRequest, while on s it counts without one. For internal, an empty pattern means
    // the same site, and a mailto address is never internal.
    const std::vector<PolicyCase> cases = {
        {"getRootDomain", {"a.b.example.co.uk"}, "example.co.uk"},
        {"getRootDomain", {"co.uk"}, "co.uk"},
        {"getRootDomain", {"sub.example.com"}, "example.com"},
        {"getRootDomain", {"Sub.Example.COM"}, "example.com"},
        {"getRootDomain", {"localhost"}, "localhost"},
        {"getRootDomain", {"10.0.1.10"}, "1.10"},
        {"getRootDomain", {"10.2.1.10"}, "1.10"},
        {"getRootDomain", {""}, ""},
        {"getRootDomain", {"docs.someone.github.io"}, "someone.github.io"},

        {"requestsPopupWindow", {"x", "width=500"}, true},
        {"requestsPopupWindow", {"x", "width = 500"}, true},
        {"requestsPopupWindow", {"x", "width=500,noopener"}, false},
        {"requestsPopupWindow", {"x", "noopener=no,width=10"}, true},
        {"requestsPopupWindow", {"x", "popup=0,width=500"}, false},
        {"requestsPopupWindow", {"x", "popup"}, true},
        {"requestsPopupWindow", {"_self", "width=500"}, false},
        {"requestsPopupWindow", {"_TOP", "width=500"}, false},
        {"requestsPopupWindow", {"x", ""}, false},
        {"requestsPopupWindow", {"x", nullptr}, false},
        {"requestsPopupWindow", {"x", "height=0"}, false},
        {"requestsPopupWindow", {"x", "innerWidth=300px"}, true},

        {"normalizePopupUrl", {"   "}, "about:blank"},
        {"normalizePopupUrl", {"/page"}, "/page"},
        {"opensSignInPopups", nlohmann::json::array(), false},

        {"matchesAuthUrl", {o + "/login", s + "/"}, false},
        {"matchesAuthUrl", {o + "/login?client_id=abc", s + "/"}, true},
        {"matchesAuthUrl", {o + "/login?next=" + url_encode(s + "/home"), s + "/"}, true},
        {"matchesAuthUrl", {o + "/login-tips?client_id=abc", s + "/"}, false},
        {"matchesAuthUrl", {o + "/tenant/login?client_id=abc", s + "/"}, true},
        {"matchesAuthUrl", {o + "/saml2/sso", s + "/"}, false},
        {"matchesAuthUrl", {o + "/saml2/sso?SAMLRequest=x", s + "/"}, true},
        {"matchesAuthUrl", {s + "/sso/saml2", s + "/"}, true},
        {"matchesAuthUrl", {s + "/saml2/sso_login", s + "/"}, true},
        {"matchesAuthUrl", {s + "/adfs/ls/", s + "/"}, true},
        {"matchesAuthUrl", {s + "/adfs/lsx", s + "/"}, false},
        {"matchesAuthUrl", {s + "/login", s + "/"}, true},
        {"matchesAuthUrl", {"https://accounts.google.com/o/oauth2/auth", s + "/"}, true},
        {"matchesAuthUrl", {"https://accounts.google.co.uk/", s + "/"}, true},
        {"matchesAuthUrl", {"https://accounts.google.evil.example/", s + "/"}, false},
        {"matchesAuthUrl", {"https://login.microsoftonline.com/common/oauth2", s + "/"}, true},
        {"matchesAuthUrl", {"https://acme.okta.com/app/x", s + "/"}, true},
        {"matchesAuthUrl", {"https://www.okta.com/", s + "/"}, false},
        {"matchesAuthUrl", {"https://www.facebook.com/v18.0/dialog/oauth?x=1", s + "/"}, true},
        {"matchesAuthUrl", {"https://www.facebook.com/profile", s + "/"}, false},
        {"matchesAuthUrl", {"https://appleid.apple.com/auth/authorize", s + "/"}, true},
        {"matchesAuthUrl", {"https://appleid.apple.com/account", s + "/"}, false},
        {"matchesAuthUrl", {"http://[", s + "/"}, false},
        {"isAuthPopup", {o + "/x", "login"}, true},
        {"isAuthPopup", {o + "/x", "Login"}, false},
        {"isAuthLink", {o + "/oauth/authorize?response_type=code"}, true},

        {"internal", {"", s + "/a", s + "/"}, true},
        {"internal", {"", o + "/a", s + "/"}, false},
        {"internal", {"/app/", s + "/x", s + "/"}, false},
        {"internal", {"/app/", o + "/app/x", s + "/"}, true},
        {"internal", {"(", s + "/x", s + "/"}, true},
        {"internal", {"", "mailto:team@example.com", s + "/"}, false},
    };
    // Only fn and args are served; the expected answers stay in the test.
    nlohmann::json served = nlohmann::json::array();
    for (const PolicyCase& c : cases) served.push_back({{"fn", c.fn}, {"args", c.args}});
    // The handler captures served by value, so it keeps its own copy of the list.
    site.server().route("/cases.json", [served](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "application/json";
        response.body = served.dump();
        return response;
    });
    site.server().page("/policy.html", fixture("policy.html"));

    // The configured site is this one, so sign-in return addresses on it count.
    AppProcess app(test_config(site.url("/policy.html")));
    app.start();
    // Waits for the one policy report, which holds the page's answers in case order.
    auto results = site.next_report("policy");
    ASSERT_TRUE(results) << app.stderr_text();
    // ASSERT stops the test on a short or long report, so the comparisons below run only when the
    // list is complete.
    ASSERT_EQ(results->size(), cases.size());
    // Many cases share a function, so each failure message names the function together with its
    // arguments.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ((*results)[i], cases[i].expected) << cases[i].fn << " " << cases[i].args.dump();
}

}  // namespace
}  // namespace vanu::test::page_scripts
