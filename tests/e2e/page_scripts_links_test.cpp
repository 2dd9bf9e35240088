// Where a clicked link goes in the real program: stays in the app (the loopback site sees the
// request), goes to the system browser (a recording default handler gets the address), or goes
// nowhere. The site is 127.0.0.1; "another site" is 127.0.0.2, which is a different site by the
// page scripts' root-domain rule.
#include <gtest/gtest.h>

#include <thread>

#include "page_scripts_support.h"

namespace vanu::test::page_scripts {
namespace {

enum class Click { Left, CtrlLeft, Middle, None };

enum class Went { InSite, InOther, Browser, Nowhere };

struct LinkCase {
    const char* name;
    nlohmann::json window;    // over the test configuration's window entry
    bool in_frame;            // the link sits in a cross-origin frame (served by the other site)
    std::string href;         // "{site}" and "{other}" stand for the two sites' origins
    std::string extra_query;  // more fixture parameters: target, prevent, click, post
    Click click;
    Went went;
    std::string destination;  // the address that should arrive (same placeholders)
};

std::string expand(std::string text, const FixtureSite& site, const FixtureSite& other) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{site}", site.url("")},
                              std::pair<std::string, std::string>{"{other}", other.url("")}}) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

std::string path_of(const std::string& address) {
    std::size_t scheme = address.find("://");
    if (scheme == std::string::npos) return address;
    std::size_t slash = address.find('/', scheme + 3);
    std::string path = slash == std::string::npos ? "/" : address.substr(slash);
    return path.substr(0, path.find('?'));
}

const LinkCase link_cases[] = {
    {"SameSiteLinkStaysInTheApp", {}, false, "{site}/dest", "", Click::Left, Went::InSite, "{site}/dest"},
    {"OtherSiteLinkOpensInTheBrowser", {}, false, "{other}/dest", "", Click::Left, Went::Browser, "{other}/dest"},
    {"OtherSiteNewTabLinkOpensInTheBrowser",
     {},
     false,
     "{other}/dest",
     "&target=_blank",
     Click::Left,
     Went::Browser,
     "{other}/dest"},
    {"SameSiteNewTabLinkStaysInThisWindow",
     {},
     false,
     "{site}/dest",
     "&target=_blank",
     Click::Left,
     Went::InSite,
     "{site}/dest"},
    {"ForcedInternalNavigationKeepsOtherSitesInTheApp",
     {{"force_internal_navigation", true}},
     false,
     "{other}/dest",
     "",
     Click::Left,
     Went::InOther,
     "{other}/dest"},
    {"InternalPatternMakesUnmatchedSameHostExternal",
     {{"internal_url_regex", "/app/"}},
     false,
     "{site}/dest",
     "",
     Click::Left,
     Went::Browser,
     "{site}/dest"},
    {"InternalPatternKeepsMatchedOtherSiteInTheApp",
     {{"internal_url_regex", "127\\.0\\.0\\.2"}},
     false,
     "{other}/dest",
     "",
     Click::Left,
     Went::InOther,
     "{other}/dest"},
    {"SignInAddressOnOtherSiteStaysInTheApp",
     {},
     false,
     "{other}/login?client_id=abc",
     "",
     Click::Left,
     Went::InOther,
     "{other}/login?client_id=abc"},
    {"OtherSiteLoginPageWithoutSignInTieOpensInTheBrowser",
     {},
     false,
     "{other}/login",
     "",
     Click::Left,
     Went::Browser,
     "{other}/login"},
    {"CtrlClickOnOwnSiteOpensInTheBrowser",
     {},
     false,
     "{site}/dest",
     "",
     Click::CtrlLeft,
     Went::Browser,
     "{site}/dest"},
    {"MiddleClickOnOwnSiteOpensInTheBrowser",
     {},
     false,
     "{site}/dest",
     "",
     Click::Middle,
     Went::Browser,
     "{site}/dest"},
    {"MailtoGoesToTheMailApplication",
     {},
     false,
     "mailto:team@example.com",
     "",
     Click::Left,
     Went::Browser,
     "mailto:team@example.com"},
    {"MailtoThePageCancelsStaysWithThePage",
     {},
     false,
     "mailto:team@example.com",
     "&prevent=1",
     Click::Left,
     Went::Nowhere,
     "mailto:team@example.com"},
    {"FrameLinkClickedByTheUserOpensInTheBrowser",
     {},
     true,
     "{other}/dest",
     "&target=_blank",
     Click::Left,
     Went::Browser,
     "{other}/dest"},
    {"FrameLinkToTheAppsSiteIsLeftToTheFrame", {}, true, "{site}/dest", "", Click::Left, Went::InSite, "{site}/dest"},
    {"FrameLinkClickedByScriptOpensNothing",
     {},
     true,
     "{other}/dest",
     "&target=_blank&click=script",
     Click::None,
     Went::Nowhere,
     "{other}/dest"},
    {"FrameLinkMessageWithoutUserActionOpensNothing",
     {},
     true,
     "{other}/dest",
     "&post={other}/dest",
     Click::None,
     Went::Nowhere,
     "{other}/dest"},
};

// Test names in ctest's list say which case ran.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class LinkRouting : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkRouting, GoesWhereItShould) {
    const LinkCase& c = GetParam();
    FixtureSite site("127.0.0.1");
    FixtureSite other("127.0.0.2");
    const std::string destination = expand(c.destination, site, other);
    const std::string destination_path = path_of(destination);

    std::string link_page =
        "/link.html?href=" + url_encode(expand(c.href, site, other)) + expand(c.extra_query, site, other);
    std::string start =
        c.in_frame ? site.url("/frame_host.html?frame=" + url_encode(other.url(link_page))) : site.url(link_page);
    AppProcess app(test_config(start, c.window));
    RecordingBrowser browser(app.home());
    app.start();

    FixtureSite& link_site = c.in_frame ? other : site;
    ASSERT_TRUE(link_site.next_report("shown")) << app.stderr_text();
    Desktop desktop(app);
    ASSERT_TRUE(desktop.focus());
    // Layout and the page's listeners settle before the click.
    std::this_thread::sleep_for(300ms);

    switch (c.click) {
        case Click::Left: desktop.click_middle(1); break;
        case Click::CtrlLeft: desktop.click_middle(1, "ctrl"); break;
        case Click::Middle: desktop.click_middle(2); break;
        case Click::None: break;
    }
    if (c.click == Click::None) {
        auto acted =
            link_site.next_report(c.extra_query.find("post=") != std::string::npos ? "posted" : "script-clicked");
        ASSERT_TRUE(acted);
    }

    switch (c.went) {
        case Went::InSite: EXPECT_TRUE(site.server().wait_for(destination_path)) << app.stderr_text(); break;
        case Went::InOther: EXPECT_TRUE(other.server().wait_for(destination_path)) << app.stderr_text(); break;
        case Went::Browser: EXPECT_TRUE(browser.wait_opened(destination)) << app.stderr_text(); break;
        case Went::Nowhere: std::this_thread::sleep_for(2s); break;  // a fixed wait: nothing is to open
    }
    if (c.went != Went::Browser) {
        auto opened = browser.opened();
        EXPECT_TRUE(opened.empty()) << opened.front();
    }
    // A link that left for the browser, or went nowhere, leaves the page where it was.
    if (c.went == Went::Browser || c.went == Went::Nowhere) {
        EXPECT_EQ(site.count(destination_path), 0u);
        EXPECT_EQ(other.count(destination_path), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(PageScripts, LinkRouting, ::testing::ValuesIn(link_cases),
                         [](const ::testing::TestParamInfo<LinkCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace vanu::test::page_scripts
