// The fullscreen polyfill as the program injects it, in a real web view, with the native window
// calls answered by the test: where the element goes and how it comes back, a refused request,
// leaving when the window leaves full screen, and Escape.
#include <gtest/gtest.h>

#include "script_host.h"

namespace script_host {
namespace {

// The video sits two levels deep between #before and #after spans and carries an inline style, so
// the tests can check that it returns to the same parent, siblings and style attribute. The inline
// script logs both the standard and the webkit-prefixed change event, on the video and at the
// document with the target's id.
constexpr const char* kPlayerPage = R"HTML(<!doctype html><meta charset=utf-8><title>player</title>
<body><div id=outer><div id=player><span id=before>b</span><video id=v style="width: 50px; color: red"></video><span id=after>a</span></div></div>
<p id=tail>tail</p>
<script>
  window.events = [];
  for (const type of ['fullscreenchange', 'webkitfullscreenchange']) {
    document.addEventListener(type, (e) => events.push(type + '@document:' + e.target.id));
    v.addEventListener(type, () => events.push(type + '@video'));
  }
</script></body>)HTML";

class FullscreenPolyfill : public ScriptHost {
protected:
    WebKitWebView* open_player() {
        server_->page("/player.html", kPlayerPage);
        return open_page(server_->url("/player.html"));
    }

    // Collects the `value` argument of each recorded `plugin:window|set_fullscreen` call in order;
    // a call without `value` counts as false.
    std::vector<bool> fullscreen_requests() const {
        std::vector<bool> values;
        for (const auto& call : seen("plugin:window|set_fullscreen")) values.push_back(call.args.value("value", false));
        return values;
    }
};

TEST_F(FullscreenPolyfill, NestedVideoCoversThePageAndReturnsToItsExactPlace) {
    WebKitWebView* view = open_player();
    // The width set during full screen is expected to disappear on exit: leaving puts back the
    // inline style attribute as it was before entering. While inside, the video is the last child
    // of body, carries the polyfill's classes and fills the viewport.
    nlohmann::json r = eval(view, R"JS(
        const out = {installed: window.__VANU_FULLSCREEN_POLYFILL__ === true,
                     replaced: !String(Element.prototype.requestFullscreen).includes('[native code]'),
                     enabled: document.fullscreenEnabled && document.webkitFullscreenEnabled};
        const style = v.getAttribute('style');
        await v.requestFullscreen();
        const box = v.getBoundingClientRect();
        out.inside = {last: document.body.lastElementChild === v,
                      cls: v.classList.contains('vanu-fullscreen-element'),
                      body: document.body.classList.contains('vanu-fullscreen-active'),
                      element: document.fullscreenElement === v && document.webkitFullscreenElement === v &&
                               document.webkitCurrentFullScreenElement === v,
                      covers: box.left === 0 && box.top === 0 && box.width === innerWidth && box.height === innerHeight};
        out.enterEvents = events.splice(0);
        v.style.width = '10px';
        await document.exitFullscreen();
        out.back = v.parentNode === player && v.previousSibling === before && v.nextSibling === after;
        out.sameStyle = v.getAttribute('style') === style;
        out.classes = v.className + '|' + document.body.className;
        out.after = document.fullscreenElement;
        out.exitEvents = events.splice(0);
        return out;)JS");
    EXPECT_EQ(r["installed"], true);
    EXPECT_EQ(r["replaced"], true);
    EXPECT_EQ(r["enabled"], true);
    // The fact name goes into the failure message, so a failing check names itself.
    for (const char* fact : {"last", "cls", "body", "element", "covers"}) EXPECT_EQ(r["inside"][fact], true) << fact;
    // Each event once on the element and once at the document.
    const nlohmann::json once = {"fullscreenchange@video", "fullscreenchange@document:v",
                                 "webkitfullscreenchange@video", "webkitfullscreenchange@document:v"};
    EXPECT_EQ(r["enterEvents"], once);
    EXPECT_EQ(r["exitEvents"], once);
    EXPECT_EQ(r["back"], true);
    EXPECT_EQ(r["sameStyle"], true);
    EXPECT_EQ(r["classes"], "|");
    EXPECT_TRUE(r["after"].is_null());
    // One native request to enter and one to leave, in that order.
    EXPECT_EQ(fullscreen_requests(), (std::vector<bool>{true, false}));
}

TEST_F(FullscreenPolyfill, ElementWhoseOldPlaceIsGoneGoesToItsParentOrStays) {
    WebKitWebView* view = open_player();
    // After #after is removed, the video returns to the end of #player. After #outer, and #player
    // with it, is removed, the video stays as the last element of body. A direct child of body
    // (#tail) is not moved at all.
    nlohmann::json r = eval(view, R"JS(
        const out = {};
        await v.requestFullscreen();
        after.remove();
        await document.exitFullscreen();
        out.sibling = v.parentNode === player && player.lastChild === v;
        await v.requestFullscreen();
        outer.remove();
        await document.exitFullscreen();
        out.parent = v.parentNode === document.body && document.body.lastElementChild === v;
        // The body's own children and the root keep their place.
        await tail.requestFullscreen();
        out.bodyChild = document.body.lastElementChild === v && tail.parentNode === document.body;
        await document.exitFullscreen();
        return out;)JS");
    EXPECT_EQ(r["sibling"], true);
    EXPECT_EQ(r["parent"], true);
    EXPECT_EQ(r["bodyChild"], true);
}

TEST_F(FullscreenPolyfill, RefusedNativeRequestRejectsAndChangesNothing) {
    // Makes the test's answer to the native full-screen call a refusal.
    refuse_fullscreen_ = true;
    WebKitWebView* view = open_player();
    nlohmann::json r = eval(view, R"JS(
        const html = document.body.innerHTML;
        let error = null;
        try { await v.requestFullscreen(); } catch (e) { error = String(e); }
        return {error, same: document.body.innerHTML === html, element: document.fullscreenElement,
                events: events.length, cls: document.body.className};)JS");
    // The request's promise rejects with a message containing "not allowed", and the page is left
    // exactly as it was: same markup, no element, no events, no classes.
    EXPECT_NE(r["error"].get<std::string>().find("not allowed"), std::string::npos) << r;
    EXPECT_EQ(r["same"], true);
    EXPECT_TRUE(r["element"].is_null());
    EXPECT_EQ(r["events"], 0);
    EXPECT_EQ(r["cls"], "");
}

TEST_F(FullscreenPolyfill, LeavesWhenTheWindowLeavesFullScreenButNotBeforeItGotThere) {
    WebKitWebView* view = open_player();
    eval(view, "await v.requestFullscreen(); events.length = 0; return 0;");
    // The window manager has not applied the request yet: the monitor's "no" is not the user leaving.
    pump_for(1200ms);
    EXPECT_EQ(eval(view, "return document.fullscreenElement === v;"), true);

    native_fullscreen_ = true;
    pump_for(700ms);  // a fixed wait: the page must stay in full screen
    EXPECT_EQ(eval(view, "return document.fullscreenElement === v;"), true);
    native_fullscreen_ = false;
    auto left = std::chrono::steady_clock::now();
    // Once the window has been full screen, its return to normal must end page full screen within
    // 700 ms.
    ASSERT_TRUE(pump_until([&] { return eval(view, "return document.fullscreenElement === null;") == true; }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - left, 700ms);
    nlohmann::json r = eval(view, "return {events: events.length, back: v.parentNode === player};");
    // Four events: both event types, each seen on the video and at the document.
    EXPECT_EQ(r["events"], 4);
    EXPECT_EQ(r["back"], true);
}

TEST_F(FullscreenPolyfill, EscapeLeaves) {
    WebKitWebView* view = open_player();
    // The keydown bubbles from body, as a real key press would; the 50 ms wait gives the polyfill
    // time to finish leaving.
    nlohmann::json r = eval(view, R"JS(
        await v.requestFullscreen();
        document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        await new Promise((resolve) => setTimeout(resolve, 50));
        return {element: document.fullscreenElement, back: v.parentNode === player};)JS");
    EXPECT_TRUE(r["element"].is_null());
    EXPECT_EQ(r["back"], true);
    // Escape leads to a native request to leave, after the one to enter.
    EXPECT_EQ(fullscreen_requests(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace script_host
