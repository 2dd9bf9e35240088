// Which of a page's requests for a new window become in-app popups, decided before WebKit has told
// the requested size where it can be.
#include <gtest/gtest.h>

#include "app/window/popups.h"

namespace {

using vanu::PopupDecision;

TEST(PopupPolicy, AboutBlankInAnyForm) {
    for (const char* blank : {"", "about:blank", "about:blank?x=1", "about:blank#top", "ABOUT:blank"})
        EXPECT_TRUE(vanu::is_about_blank(blank)) << blank;
    for (const char* other :
         {"about:srcdoc", "about:blankness", "http://blank/", "about:BLANK", "https://a.example/about:blank"})
        EXPECT_FALSE(vanu::is_about_blank(other)) << other;
}

TEST(PopupPolicy, Decisions) {
    struct Case {
        bool new_window;
        const char* url;
        bool link_click;
        PopupDecision decision;
        std::optional<bool> asks_for_size = std::nullopt;
    };
    const Case cases[] = {
        {true, "https://a.example/", false, PopupDecision::Open},
        {true, "https://a.example/", true, PopupDecision::Open},
        {false, "about:blank", false, PopupDecision::Open},
        {false, "about:blank", true, PopupDecision::Open},
        // A link carries no size: refused at once.
        {false, "https://a.example/", true, PopupDecision::Refuse},
        // A script's request may carry a size, told once the window exists.
        {false, "https://a.example/", false, PopupDecision::WhenSized},
        // ... unless the page told whether it asks for one before the engine asked for a window.
        {false, "https://a.example/", false, PopupDecision::Refuse, false},
        {false, "https://a.example/", false, PopupDecision::Open, true},
        {true, "https://a.example/", false, PopupDecision::Open, false},
        {false, "", false, PopupDecision::Open, false},
    };
    for (const Case& c : cases) {
        vanu::platform::NewWindowRequest request;
        request.url = c.url;
        request.link_click = c.link_click;
        request.asks_for_size = c.asks_for_size;
        EXPECT_EQ(vanu::decide_new_window(c.new_window, request), c.decision)
            << c.url << " new_window=" << c.new_window << " link=" << c.link_click;
    }
}

TEST(PopupPolicy, WithoutTheUserOnlyTheConfiguredSiteOpensWindows) {
    struct Case {
        const char* opener;
        bool user_gesture;
        bool allowed;
    };
    const char* configured = "https://app.quor.example/start";
    const Case cases[] = {
        {"https://app.quor.example/inbox", false, true},
        {"http://app.quor.example:8080/", false, true},  // the same host on another port or scheme
        {"https://APP.quor.example/", false, true},
        {"vanu-app://localhost/index.html", false, true},  // the app's own pages
        {"about:blank", false, true},
        {"https://evil.example/", false, false},
        {"https://sub.app.quor.example/", false, false},
        {"https://quor.example/", false, false},
        {"", false, false},
        {"https://evil.example/", true, true},  // the user clicked: a sign-in flow elsewhere
        {"", true, true},
    };
    for (const Case& c : cases) {
        vanu::platform::NewWindowRequest request;
        request.url = "about:blank";
        request.user_gesture = c.user_gesture;
        EXPECT_EQ(vanu::popup_allowed_without_user(request, c.opener, configured), c.allowed)
            << c.opener << " gesture=" << c.user_gesture;
    }
}

}  // namespace
