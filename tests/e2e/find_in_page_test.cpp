// The find script as the program injects it, in a real web view: what it matches and skips, the
// counter, stepping through matches, the <mark> fallback and what closing leaves behind, pages
// that keep changing, and the script with find switched off.
#include <gtest/gtest.h>

#include "script_host.h"
#include "vanu_scripts.h"

namespace script_host {
namespace {

class FindInPage : public ScriptHost {
protected:
    // Serves `body` inside a minimal UTF-8 document at /find.html and opens it with `enable_find`
    // on; `before` goes into the page options as `before`, which the fallback test uses to remove
    // the Highlight API.
    WebKitWebView* open_find(const std::string& body, const std::string& before = "") {
        // The charset declaration keeps non-ASCII test text such as "İ" intact, so string offsets
        // in the script match what the test wrote.
        server_->page("/find.html", "<!doctype html><meta charset=utf-8><title>find</title><body>" + body + "</body>");
        return open_page(server_->url("/find.html"), {{"enable_find", true}}, {.before = before});
    }
};

TEST_F(FindInPage, MatchesVisibleTextOnlyWithoutOverlapAndCapsAtAThousand) {
    // One page serves every case: each case rewrites the contents of #work and searches again.
    WebKitWebView* view = open_find("<p id=work></p>");
    struct Case {
        const char* html;
        const char* query;
        int count;
    };
    // "aa" in "aaa" gives 1 because matches do not overlap: after the match at 0–1 the scan
    // resumes at 2, where only one "a" is left. Matching ignores case; form fields, editable
    // regions, hidden or aria-hidden subtrees and script, style and noscript text are skipped; a
    // word split across elements ("<b>nee</b>dle") is not found; an empty query finds nothing.
    const Case cases[] = {
        {"aaa", "a", 3},
        {"aaa", "aa", 1},
        {"Needle NEEDLE needle", "needle", 3},
        {"<input value=needle><textarea>needle</textarea><select><option>needle</option></select>", "needle", 0},
        {"<div contenteditable=true>needle</div><div contenteditable>needle</div>", "needle", 0},
        {"<div aria-hidden=true><span>needle</span></div><div hidden>needle</div>", "needle", 0},
        {"<script>/* needle */</script><style>/* needle */</style><noscript>needle</noscript>", "needle", 0},
        {"<b>nee</b>dle", "needle", 0},
        {"", "", 0},
    };
    // `nlohmann::json(...).dump()` turns each C string into a quoted, escaped JavaScript string
    // literal, so markup with quotes survives the splice into the script.
    for (const Case& c : cases) {
        nlohmann::json state =
            eval(view, "work.innerHTML = " + nlohmann::json(c.html).dump() + "; return window.vanuFind.search(" +
                           nlohmann::json(c.query).dump() + ");");
        // The streamed html and query name the failing case in the test output.
        EXPECT_EQ(state["matchCount"], c.count) << c.html << " / " << c.query;
        EXPECT_EQ(state["truncated"], false) << c.html;
    }

    // The panel's own text (its close button reads "x") is never a match.
    nlohmann::json panel = eval(view,
                                "work.textContent = 'no such letter here'; window.vanuFind.open();"
                                "return window.vanuFind.search('x');");
    // The panel exists once open() has run, and its close button holds an "x"; a count of 0 shows
    // the search skips the panel's own text.
    EXPECT_EQ(panel["matchCount"], 0);
    // With zero matches the panel's status element reads "No results".
    EXPECT_EQ(eval(view, "return document.querySelector('[data-vanu-find-status]').textContent;"), "No results");

    // A page that replaces its whole body takes the panel along; the next open brings it back.
    nlohmann::json rebuilt = eval(view,
                                  "window.vanuFind.close(); document.body.innerHTML = '<p id=work>x needle</p>';"
                                  "window.vanuFind.open(); const s = window.vanuFind.search('needle');"
                                  "return {count: s.matchCount, panel: !!document.getElementById('vanu-find-panel')};");
    // Replacing document.body.innerHTML destroys the panel; open() after that must build it again,
    // and the search must still find the new text.
    EXPECT_EQ(rebuilt["count"], 1);
    EXPECT_EQ(rebuilt["panel"], true);

    // 1500 copies of "hit " exceed the cap: the count stops at 1000, `truncated` turns true, and
    // the counter shows the 1-based active position, the count and a "+" for the cut-off.
    nlohmann::json many = eval(
        view,
        "document.getElementById('work').textContent = 'hit '.repeat(1500); const s = window.vanuFind.search('hit');"
        "return {state: s, counter: document.querySelector('[data-vanu-find-counter]').textContent};");
    EXPECT_EQ(many["state"]["matchCount"], 1000);
    EXPECT_EQ(many["state"]["truncated"], true);
    EXPECT_EQ(many["counter"], "1/1000+");
}

TEST_F(FindInPage, TextThatGrowsWhenLowerCasedIsHighlightedAtTheRightPlace) {
    // "İ" lower-cases to two code units: offsets from the folded copy would shift every match
    // after it, and one near the end would fall outside the node.
    WebKitWebView* view = open_find("<p id=work>İİİ needle İ end needle</p>");
    // Each registered highlight range is turned back into its text; a range placed at offsets
    // shifted by the longer lower-cased "İ" would read as other characters, or fail near the
    // node's end for "end".
    nlohmann::json found = eval(view, R"JS(
        const state = window.vanuFind.search('needle');
        const texts = [...CSS.highlights.get('vanu-find-match')].map((r) => r.toString());
        window.vanuFind.next();
        const active = [...CSS.highlights.get('vanu-find-active')].map((r) => r.toString());
        const end = window.vanuFind.search('end');
        return {count: state.matchCount, texts, active, end: end.matchCount,
                endText: [...CSS.highlights.get('vanu-find-match')].map((r) => r.toString())};)JS");
    // Both "needle" matches are found despite the three "İ" before the first.
    EXPECT_EQ(found["count"], 2);
    EXPECT_EQ(found["texts"], nlohmann::json({"needle", "needle"}));
    // After next() exactly one range sits in the active highlight, and it covers a "needle".
    EXPECT_EQ(found["active"], nlohmann::json({"needle"}));
    EXPECT_EQ(found["end"], 1);
    // A new search replaces the match highlight rather than adding to it: only "end" remains.
    EXPECT_EQ(found["endText"], nlohmann::json({"end"}));
}

TEST_F(FindInPage, HighlightsLeaveTheDomAloneAndStepsWrapAround) {
    WebKitWebView* view = open_find("<p id=work>one two one <i>one</i></p>");
    // The page holds three "one" (two in the text node, one inside <i>); the count, the highlight
    // size and a zero count of <mark> elements show that highlighting works through the CSS Custom
    // Highlight API without touching the DOM.
    nlohmann::json r = eval(view, R"JS(
        const before = document.body.innerHTML;
        const s = window.vanuFind.search('one');
        const out = {count: s.matchCount, size: CSS.highlights.get('vanu-find-match').size,
                     marks: document.querySelectorAll('mark[data-vanu-find]').length,
                     steps: []};
        for (const op of ['next', 'next', 'next', 'previous', 'previous']) out.steps.push(window.vanuFind[op]().activeIndex);
        out.counter = document.querySelector('[data-vanu-find-counter]');
        out.counter = out.counter ? out.counter.textContent : null;
        window.vanuFind.close();
        out.after = document.body.innerHTML === before;
        out.highlights = ['vanu-find-match', 'vanu-find-active'].some((name) => CSS.highlights.get(name)?.size);
        return out;)JS");
    EXPECT_EQ(r["count"], 3);
    EXPECT_EQ(r["size"], 3);
    EXPECT_EQ(r["marks"], 0);
    // search() makes match 0 active; next goes 0→1→2, then wraps to 0; previous wraps back from 0
    // to 2, then goes to 1.
    EXPECT_EQ(r["steps"], nlohmann::json({1, 2, 0, 2, 1}));
    // close() leaves the body markup byte for byte as it was before the search.
    EXPECT_EQ(r["after"], true);
    // Both highlight registries are either absent or empty after close().
    EXPECT_EQ(r["highlights"], false);
}

TEST_F(FindInPage, WithoutTheHighlightApiMarksAreMadeAndCloseRestoresTheTextNodes) {
    // Deleting CSS.highlights and clearing window.Highlight before the page loads makes the script
    // fall back to wrapping matches in <mark> elements.
    WebKitWebView* view = open_find("<p id=work>aaaa <b>xa</b>a<span>bab</span> tail</p>",
                                    "delete CSS.highlights; window.Highlight = undefined;");
    // `nodes` records each child's type and text or markup, and `first` keeps the original first
    // text node, so the test can tell whether close() put back the very same node objects rather
    // than just equal markup.
    nlohmann::json r = eval(view, R"JS(
        const nodes = (el) => [...el.childNodes].map((n) => n.nodeType + ':' + (n.data !== undefined ? n.data : n.outerHTML));
        const before = {html: document.body.innerHTML, nodes: JSON.stringify(nodes(work)),
                        first: work.firstChild};
        const s = window.vanuFind.search('a');
        const marks = document.querySelectorAll('mark[data-vanu-find]');
        const active = document.querySelectorAll('mark[data-vanu-find-active]');
        const out = {count: s.matchCount, marks: marks.length, active: active.length,
                     activeText: active[0] && active[0].textContent};
        window.vanuFind.next();
        out.movedActive = document.querySelectorAll('mark[data-vanu-find-active]')[0] === marks[1];
        window.vanuFind.close();
        out.sameHtml = document.body.innerHTML === before.html;
        out.sameNodes = JSON.stringify(nodes(work)) === before.nodes;
        out.sameFirstNode = work.firstChild === before.first;
        out.marksLeft = document.querySelectorAll('mark').length;
        return out;)JS");
    // Eight "a": four in "aaaa ", one each in "xa", the lone "a", "bab" and " tail".
    EXPECT_EQ(r["count"], 8);
    EXPECT_EQ(r["marks"], 8);
    EXPECT_EQ(r["active"], 1);
    EXPECT_EQ(r["activeText"], "a");
    // next() moves the active marker from the first <mark> to the second.
    EXPECT_EQ(r["movedActive"], true);
    EXPECT_EQ(r["sameHtml"], true);
    EXPECT_EQ(r["sameNodes"], true);
    // Identity, not just equal text: close() restores the original text node that was split for
    // the marks.
    EXPECT_EQ(r["sameFirstNode"], true);
    EXPECT_EQ(r["marksLeft"], 0);
}

TEST_F(FindInPage, ChangingPageIsSearchedAfterQuietKeepingThePlaceAndNeverWhileClosed) {
    WebKitWebView* view = open_find("<div id=work><p>line needle</p><p>line needle</p><p>line needle</p></div>");
    // Three matches; two next() calls leave the active index at 2, which must survive the page
    // growing.
    eval(view,
         "window.vanuFind.open(); window.vanuFind.search('needle'); window.vanuFind.next();"
         "window.vanuFind.next(); return 0;");
    // A line every 40 ms for 600 ms: never 120 ms of quiet, so no search in between.
    nlohmann::json busy = eval(view, R"JS(
        const counts = [];
        for (let i = 0; i < 15; i++) {
          const p = document.createElement('p');
          p.textContent = 'added needle';
          work.appendChild(p);
          await new Promise((r) => setTimeout(r, 40));
          counts.push(window.vanuFind.getState().matchCount);
        }
        return counts;)JS");
    // Every reading in the busy period still shows the original 3: no rescan happens while changes
    // keep arriving.
    for (const auto& count : busy) EXPECT_EQ(count, 3);
    nlohmann::json settled;
    // Once the page goes quiet, a rescan finds the 3 original matches plus the 15 added ones.
    EXPECT_TRUE(pump_until(
        [&] {
            settled = eval(view, "return window.vanuFind.getState();");
            return settled["matchCount"] == 18;
        },
        20s))
        << settled.dump();
    // The user's place stays where the two Next presses put it.
    EXPECT_EQ(settled["activeIndex"], 2);

    // A 400 ms wait is well past the quiet period, so a rescan would have happened if changes were
    // watched while closed; the count stays 0, the panel stays closed and nothing is painted.
    nlohmann::json closed = eval(view, R"JS(
        window.vanuFind.close();
        for (let i = 0; i < 3; i++) {
          const p = document.createElement('p');
          p.textContent = 'more needle';
          work.appendChild(p);
        }
        await new Promise((r) => setTimeout(r, 400));
        return {state: window.vanuFind.getState(), painted: !!CSS.highlights.get('vanu-find-match')?.size};)JS");
    EXPECT_EQ(closed["state"]["matchCount"], 0);
    EXPECT_EQ(closed["state"]["isOpen"], false);
    EXPECT_EQ(closed["painted"], false);
}

TEST_F(FindInPage, SwitchedOffTheScriptOnlyReportsItsState) {
    // The builder adds the script only with find on; injected by hand with it off, it must stay inert.
    server_->page("/off.html", "<!doctype html><title>off</title><p>needle</p>");
    std::string url = server_->url("/off.html");
    // The page has `enable_find` off, so the script is injected by hand through `after`, after the
    // page's own scripts.
    WebKitWebView* view = open_page(url, {{"enable_find", false}}, {.after = std::string(vanu::scripts::find_js)});
    // An empty shortcut action means Ctrl+F is not claimed; open() reports itself disabled and
    // builds no panel.
    nlohmann::json r = eval(view, R"JS(
        const opened = window.vanuFind.open();
        const searched = window.vanuFind.search('needle');
        const event = new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, cancelable: true});
        return {opened, searched, action: window.vanuFind.getFindShortcutAction(event),
                panel: !!document.getElementById('vanu-find-panel')};)JS");
    EXPECT_EQ(r["opened"]["enabled"], false);
    EXPECT_EQ(r["opened"]["isOpen"], false);
    EXPECT_EQ(r["searched"]["matchCount"], 0);
    EXPECT_EQ(r["action"], "");
    EXPECT_EQ(r["panel"], false);
}

}  // namespace
}  // namespace script_host
