// Attacks on the running program from hostile pages, frames, popups and local processes: each
// test drives the real program and shows the attempt is refused, while the use the page is
// allowed still works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app_process.h"
#include "fake_dbus_services.h"
#include "http_server.h"
#include "page_scripts_support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vanu::test::AppProcess;
using vanu::test::HttpRequest;
using vanu::test::HttpResponse;
using vanu::test::HttpServer;
using vanu::test::test_config;

// Registers /report with an empty plain-text answer. Only the recorded request matters, because
// reports() reads the server's log of requests and not anything the page receives.
void serve_reports(HttpServer& server) {
    server.route("/report", [](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "text/plain";
        return response;
    });
}

// Returns the value parameter of every recorded /report request whose name parameter matches, in
// the order requests_for yields them. Tests compare the size against a running count and read the
// latest with back().
std::vector<std::string> reports(const HttpServer& server, const std::string& name) {
    std::vector<std::string> values;
    for (const HttpRequest& request : server.requests_for("/report"))
        if (request.param("name") == name) values.push_back(request.param("value"));
    return values;
}

// The page-side half of the report channel: a GET to /report on the page's own origin. Only the
// value is URI-encoded, so a name must already be safe to place in a query.
const char kReportScript[] =
    "function report(name, value) {"
    "  return fetch('/report?name=' + name + '&value=' + encodeURIComponent(value));"
    "}";

// The error_code overload yields an empty list for a folder that does not exist yet, instead of
// throwing. This lets wait loops poll before the download folder is created.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

// Scans a file name byte by byte and returns true on the first byte or byte sequence it treats as
// a control or bidi mark.
bool has_control_or_bidi_mark(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        // ASCII controls below 0x20, and 0x7F.
        if (c < 0x20 || c == 0x7F) return true;
        // A 0xC2 lead byte followed by a byte of at most 0x9F. The i + 1 bound keeps a trailing
        // 0xC2 from reading past the end.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return true;
        // compare clamps its length at the end of the string, so fewer than three remaining bytes
        // never equal a three-byte literal. The scan therefore stays in range on short tails.
        if (name.compare(i, 3, "\xE2\x80\xAE") == 0 || name.compare(i, 3, "\xE2\x80\x8F") == 0 ||
            name.compare(i, 3, "\xE2\x81\xA6") == 0)
            return true;
    }
    // Reached only when no position matched; an empty name returns false.
    return false;
}

// Brings the first visible window to the front and waits for that (--sync), discarding xdotool's
// errors. The caller must first make sure a window is visible, as wait_visible does before each
// call.
void activate(AppProcess& app) {
    vanu::test::run_command("xdotool windowactivate --sync " + app.visible_windows().front() + " 2>/dev/null");
}

// ---- frames of a sibling host after document.domain ------------------------------------------

TEST(HostilePages, AFrameOfASiblingHostGainsNothingFromARelaxedDocumentDomain) {
    HttpServer site;  // a.localhost and b.localhost both reach it: *.localhost is loopback
    serve_reports(site);
    // Both hosts share this port, so the top page and the frame differ only by host and are
    // cross-origin until document.domain is set.
    const std::string port = std::to_string(site.port());
    // The page's own bridge call. It is turned into a 'resolved …' or 'rejected …' string so that
    // either outcome reaches a report.
    const std::string call =
        "window.__VANU_INTERNALS__.invoke('plugin:window|is_fullscreen', {label: 'vanu'})"
        ".then((v) => 'resolved ' + v, (e) => 'rejected ' + e)";
    // The top page reports the result of its own call at load and embeds the frame from
    // b.localhost.
    site.page("/", std::string("<!doctype html><body><script>") + kReportScript +
                       "if (location.search === '?relax') document.domain = 'localhost';"
                       "addEventListener('load', async () => report('top', await " +
                       call +
                       "));"
                       "</script><iframe src='http://b.localhost:" +
                       port + "/frame'></iframe></body>");
    // The frame sets document.domain to its ?domain parameter, or to 'localhost', and then probes
    // the top document. If the bridge is reachable, it calls invoke and postPasskey and injects a
    // script into the top document. It always reports one JSON object.
    site.page("/frame", std::string("<!doctype html><script>") + kReportScript + R"JS(
      document.domain = new URLSearchParams(location.search).get('domain') || 'localhost';
      addEventListener('load', async () => {
        const out = {};
        try { out.reach = typeof top.__VANU_INTERNALS__.invoke; } catch (e) { out.reach = 'blocked ' + e.name; }
        if (out.reach === 'function') {
          const internals = top.__VANU_INTERNALS__;
          out.invoke = await internals.invoke('plugin:window|is_fullscreen', {label: 'vanu'})
            .then((v) => 'resolved ' + v, (e) => 'rejected ' + e);
          out.passkey = await internals.postPasskey('{"kind":"available"}')
            .then((v) => 'answer ' + v, (e) => 'rejected ' + e);
          // A script added to the top document runs as that document's own.
          const script = top.document.createElement('script');
          script.textContent = "window.__VANU_INTERNALS__.invoke('plugin:window|is_fullscreen', {label: 'vanu'})" +
            ".then((v) => report('injected', 'resolved ' + v), (e) => report('injected', 'rejected ' + e));";
          top.document.body.append(script);
        }
        report('frame', JSON.stringify(out));
      });
    </script>)JS");

    {
        // Only the frame relaxes its domain: it reaches nothing, and the page keeps its commands.
        AppProcess app(test_config("http://a.localhost:" + port + "/"));
        // The first launch on this server: it leaves one frame report and one top report behind,
        // and no injected one.
        app.start();
        ASSERT_TRUE(vanu::test::wait_until(
            [&] { return !reports(site, "frame").empty() && !reports(site, "top").empty(); }, 20s))
            << app.stderr_text();
        // The top document kept its own domain, so the frame's access throws. Only the reach key
        // is ever set.
        EXPECT_EQ(json::parse(reports(site, "frame").at(0)), json({{"reach", "blocked SecurityError"}}));
        // The page's own command still runs. It resolves false because the window is not
        // fullscreen.
        EXPECT_EQ(reports(site, "top"), std::vector<std::string>{"resolved false"});
    }

    // Both relax: the frame reaches the top document, so the top document's bridge refuses all.
    // Also when the page sets its domain to its own host and a frame on a host below it follows.
    struct Relaxed {
        const char* what;
        // Inserted verbatim after "document.domain = ", so it must be a valid script expression.
        std::string top_domain;  // script text
        // The frame's URL, including any ?domain the frame should relax to.
        std::string frame;
    } cases[] = {
        {"a common parent", "'localhost'", "http://b.localhost:" + port + "/frame"},
        {"the page's own host", "document.domain", "http://x.a.localhost:" + port + "/frame?domain=a.localhost"},
    };
    // The exact rejection text the bridge gives when a command is refused.
    const std::string refused = "rejected Command plugin:window|is_fullscreen not allowed by ACL";
    // Starts at 1 for the reports left by the first block on the same server. For the first case,
    // after ++seen, the test waits for 2 frame, 2 top and 1 injected report.
    std::size_t seen = 1;
    for (const Relaxed& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the "/" page before each launch, so every case's top document relaxes its
        // domain and then loads that case's frame.
        site.page("/", std::string("<!doctype html><body><script>") + kReportScript +
                           "document.domain = " + c.top_domain +
                           ";"
                           "addEventListener('load', async () => report('top', await " +
                           call +
                           "));"
                           "</script><iframe src='" +
                           c.frame + "'></iframe></body>");
        AppProcess app(test_config("http://a.localhost:" + port + "/"));
        app.start();
        ++seen;
        ASSERT_TRUE(vanu::test::wait_until(
            [&] {
                // The injected count is one lower than the others, because the first block never
                // injected anything.
                return reports(site, "frame").size() == seen && reports(site, "top").size() == seen &&
                       reports(site, "injected").size() == seen - 1;
            },
            20s))
            << app.stderr_text();
        // The newest frame report belongs to this launch, since the counts above match it.
        json frame = json::parse(reports(site, "frame").back());
        EXPECT_EQ(frame["reach"], "function");
        EXPECT_EQ(frame["invoke"], refused);
        // Even with the bridge reachable, postPasskey settles with an empty answer instead of an
        // availability result.
        EXPECT_EQ(frame["passkey"], "answer ") << "no availability answer";
        // The script injected into the top document runs in that document's realm and is still
        // refused. The refusal therefore follows the document, not the calling script.
        EXPECT_EQ(reports(site, "injected").back(), refused);
        // After relaxing, the page loses its own command too, not just the frame.
        EXPECT_EQ(reports(site, "top").back(), refused);
    }
}

TEST(HostilePages, ADocumentThatRelaxedItsDomainNeverGetsItsBridgeBack) {
    // The page sets its domain to its own host; a frame of a host below it follows, reaches the
    // page, and calls the bridge once it is out of sight, so that no check at call time sees it.
    HttpServer site;  // *.localhost is loopback
    // Every launch of the loop below reports to this server, so the counts add up across kinds.
    serve_reports(site);
    const std::string port = std::to_string(site.port());
    // Assigning document.domain its own value still counts as relaxing. The iframe's kind comes
    // from the page's own query.
    site.page("/", std::string("<!doctype html><body><script>") + kReportScript +
                       "document.domain = document.domain;"
                       "const kind = new URLSearchParams(location.search).get('kind');"
                       "document.write(\"<iframe src='http://x.a.localhost:" +
                       port + "/attack?kind=\" + kind + \"'></iframe>\");</script></body>");
    // Lives on this server, but is loaded through b.localhost, which is not reachable from
    // a.localhost by domain relaxing.
    site.page("/gone", "<!doctype html><p>elsewhere</p>");
    // The three attacks. "keep" takes the top document's invoke and a settle function made in its
    // realm, removes its own frame, then calls. "plant" leaves a delayed call in the top realm and
    // removes the frame. Any other kind leaves the same delayed call and navigates the frame away.
    site.page("/attack", R"JS(<!doctype html><script>
      document.domain = 'a.localhost';
      const kind = new URLSearchParams(location.search).get('kind');
      const settle = "(p) => p.then((v) => report('attack', 'resolved ' + v), (e) => report('attack', 'rejected ' + e))";
      const call = "__VANU_INTERNALS__.invoke('plugin:window|is_fullscreen', {label: 'vanu'})";
      addEventListener('load', () => {
        if (kind === 'keep') {
          // The page's own invoke, kept, called after the frame has removed itself.
          const internals = top.__VANU_INTERNALS__;
          const then = top.eval(settle);
          frameElement.remove();
          then(internals.invoke('plugin:window|is_fullscreen', {label: 'vanu'}));
          return;
        }
        // Code left in the page's own realm, run after the frame has gone.
        top.eval('setTimeout(() => (' + settle + ')(' + call + '), 500)');
        if (kind === 'plant') frameElement.remove();
        else location.href = 'http://b.localhost:)JS" +
                             port + R"JS(/gone';  // an origin the page cannot read
      });
    </script>)JS");
    // Every kind must end in the same ACL rejection, reported through the settle function built in
    // the top realm.
    const std::string refused = "rejected Command plugin:window|is_fullscreen not allowed by ACL";
    // Counts attack reports across the three launches, because all of them report to the same
    // server.
    std::size_t seen = 0;
    for (const char* kind : {"keep", "plant", "leave"}) {
        SCOPED_TRACE(kind);
        // The kind travels in the configured URL, and the top page passes it on to the frame.
        AppProcess app(test_config("http://a.localhost:" + port + "/?kind=" + kind));
        app.start();
        ++seen;
        // One new attack report marks this launch's attempt as settled.
        ASSERT_TRUE(vanu::test::wait_until([&] { return reports(site, "attack").size() == seen; }, 20s))
            << app.stderr_text();
        EXPECT_EQ(reports(site, "attack").back(), refused);
    }
}

// ---- names and texts -------------------------------------------------------------------------

TEST(HostilePages, DownloadNamesAndNotificationTextsLoseControlAndBidiCharacters) {
    // Stands in for the desktop's notification service, so the test can read what the program
    // sent.
    vanu::test::FakeDbusServices desktop;
    HttpServer site;
    // A second address, so the downloads come from an origin other than the page's.
    HttpServer other("127.0.0.2");
    serve_reports(site);
    // Builds a handler that serves fixed bytes as octet-stream. An empty disposition sends no
    // header, so the saved name must come from the request side.
    auto file = [](const std::string& disposition) {
        return [disposition](const HttpRequest&) {
            HttpResponse response;
            response.content_type = "application/octet-stream";
            response.body = "MZ not really a program";
            if (!disposition.empty()) response.headers.push_back({"Content-Disposition", disposition});
            return response;
        };
    };
    // No header: the name comes from the filename parameter of download_file.
    other.route("/files/command.bin", file(""));
    // The engine's own download: a name with a right-to-left override and a line break.
    other.route("/files/engine.bin", file("attachment; filename*=UTF-8''engine%E2%80%AEfdp%0A.exe"));
    // In one load handler, the page shows a notification full of controls, asks the native core to
    // download command.bin under a name with a line break and another control character, and
    // frames engine.bin so the engine downloads it.
    site.page("/", std::string("<!doctype html><body><script>") + kReportScript +
                       "addEventListener('load', async () => {"
                       "  new Notification('Bell\\x07 Esc\\x1b[31m Tab\\t!', {body: 'one\\ntwo\\r\\x07\\x1b[0m\\x00'});"
                       "  try {"
                       "    await window.__VANU_NATIVE__.core.invoke('download_file', {params: {url: '" +
                       other.url("/files/command.bin") +
                       "', filename: 'command\\n\\u202Efdp.exe'}});"
                       "    report('command', 'saved');"
                       "  } catch (e) { report('command', 'failed ' + e); }"
                       "  const frame = document.createElement('iframe');"
                       "  frame.src = '" +
                       other.url("/files/engine.bin") +
                       "';"
                       "  document.body.append(frame);"
                       "});</script></body>");
    // A download folder given with "~", which lands under the app's own home directory.
    AppProcess app(test_config(site.url("/"), {}, {{"download_dir", "~/dl"}}));
    app.start();

    const std::string folder = app.home() + "/dl";
    // Both downloads are on disk and the command has reported how it ended.
    ASSERT_TRUE(
        vanu::test::wait_until([&] { return files_in(folder).size() >= 2 && !reports(site, "command").empty(); }, 20s))
        << app.stderr_text();
    EXPECT_EQ(reports(site, "command"), std::vector<std::string>{"saved"});
    // Confirms the engine really fetched its file, so the name checks below cover its download.
    ASSERT_TRUE(vanu::test::wait_until([&] { return other.count("/files/engine.bin") >= 1; }, 5s));
    // Every file in the folder is checked, not just the two expected names.
    for (const std::string& name : files_in(folder)) EXPECT_FALSE(has_control_or_bidi_mark(name)) << name;
    // 'command\n…fdp.exe' with the line break and the other character dropped leaves
    // commandfdp.exe.
    EXPECT_TRUE(vanu::test::file_exists(folder + "/commandfdp.exe"));

    // Notifications go over the fake bus asynchronously, so the test waits for the first call.
    ASSERT_TRUE(desktop.wait_until([&] { return !desktop.notify_calls().empty(); }, 10s));
    const vanu::test::NotifyCall call = desktop.notify_calls().front();
    // 'Bell\x07 Esc\x1b[31m Tab\t!' loses the bell, the escape and the tab, which gives "Bell
    // Esc[31m Tab!". The printable rest of the escape sequence stays.
    EXPECT_EQ(call.summary, "Bell Esc[31m Tab!");
    // The body keeps its newline but drops \r, \x07, \x1b and \x00: 'one\ntwo\r\x07\x1b[0m\x00'
    // becomes "one\ntwo[0m".
    EXPECT_EQ(call.body, "one\ntwo[0m");
}

// ---- links forwarded by a frame ----------------------------------------------------------------

TEST(HostilePages, OneClickInAFrameOpensOneAddressAndMailGetsOnlyItsFields) {
    HttpServer site;
    HttpServer other("127.0.0.2");
    serve_reports(site);
    // Both servers take reports: the top page reports activation, and the frame reports shown and
    // posted.
    serve_reports(other);
    // The configured page: a frame of another origin filling the view; it reports when the
    // activation a click gave it has run out.
    site.page("/", std::string("<!doctype html><style>html,body{margin:0;height:100%}iframe{position:fixed;inset:0;"
                               "width:100%;height:100%;border:0}</style><iframe src='") +
                       other.url("/frame") + "'></iframe><script>" + kReportScript +
                       "let active = false;"
                       "setInterval(() => {"
                       "  const now = navigator.userActivation.isActive;"
                       "  if (now !== active) { active = now; report('activation', now ? 'on' : 'off'); }"
                       "}, 50);</script>");
    // The frame posts a burst of addresses to the top page for each click it gets.
    other.page("/frame",
               std::string("<!doctype html><body style='height:100vh;margin:0'><script>") + kReportScript + R"(
      let round = 0;
      addEventListener('load', () => report('shown', '1'));
      addEventListener('click', (event) => {
        if (!event.isTrusted) return;
        round++;
        const addresses = [];
        if (round === 1) addresses.push('mailto:a@b.example?subject=x&attach=/etc/passwd&insert=/etc/passwd&X-Attach=/z&ATTACHMENT=%2Fetc%2Fshadow');
        for (let i = 0; i < 15; i++) addresses.push(location.origin + '/r' + round + '-' + i);
        addresses.push('mailto:c@d.example', 'tel:+15550100');
        for (const url of addresses) top.postMessage({type: 'vanu:frame-external-link', url}, '*');
        report('posted', String(round));
      });
    </script></body>)");
    // The recording browser is created before start, in the app's home, so that every external
    // open is captured.
    AppProcess app(test_config(site.url("/")));
    vanu::test::page_scripts::RecordingBrowser browser(app.home());
    app.start();
    // The frame's first report, 'shown', means it has loaded and can take the click.
    ASSERT_TRUE(other.wait_for("/report", 1, 20s)) << app.stderr_text();
    vanu::test::page_scripts::Desktop desktop(app);
    ASSERT_TRUE(desktop.focus());

    // Counts how many times the top page saw its user activation switch to the given state.
    auto activation_reports = [&](const std::string& value) {
        std::size_t n = 0;
        for (const std::string& v : reports(site, "activation")) n += v == value;
        return n;
    };
    // The fixed, full-view frame covers the middle of the window, so the click goes to the frame.
    desktop.click_middle();
    ASSERT_TRUE(vanu::test::wait_until([&] { return reports(other, "posted").size() == 1; }, 10s));
    // Of the mail link, only subject survives. The attach, insert, X-Attach and ATTACHMENT fields
    // are dropped, whatever their case or encoding.
    ASSERT_TRUE(browser.wait_opened("mailto:a@b.example?subject=x")) << app.stderr_text();
    // Everything posted with that click has been handled once the activation is over.
    ASSERT_TRUE(vanu::test::wait_until([&] { return activation_reports("off") >= 1; }, 15s));
    // Eighteen addresses were posted for one click, and exactly one was opened: the first one.
    EXPECT_EQ(browser.opened(), std::vector<std::string>{"mailto:a@b.example?subject=x"});

    // A new click is a new activation: one more address, the first of the new burst. The link
    // script notices the end of the last activation on a poll of its own (every 100 ms), which may
    // come after this page's: a click before it would land in what it still takes for the old one.
    std::this_thread::sleep_for(1s);
    // Round two posts no mail link, so its first address is /r2-0.
    desktop.click_middle();
    ASSERT_TRUE(vanu::test::wait_until([&] { return reports(other, "posted").size() == 2; }, 10s));
    // Waits until the new activation's single address reaches the browser.
    ASSERT_TRUE(browser.wait_opened(other.url("/r2-0"))) << app.stderr_text();
    ASSERT_TRUE(vanu::test::wait_until([&] { return activation_reports("off") >= 2; }, 15s));
    // The record now holds exactly one address per click, in click order.
    EXPECT_EQ(browser.opened(), (std::vector<std::string>{"mailto:a@b.example?subject=x", other.url("/r2-0")}));
}

// ---- another site taking the app window through its frame -------------------------------------

struct FrameRoute {
    // Shown in failure messages to identify the route.
    const char* name;
    std::string frame;  // the frame's body: what a click on it (or its load) does
    // Whether the test clicks the middle of the window. Routes without a click act on load.
    bool click;
    const char* lands;  // "site": the navigation is the site's own and stays; "": it is refused
    // True when the refused navigation should open once in the external browser instead.
    bool to_browser;
};

// For each route, a fresh app loads a site whose full-view frame comes from the other server and
// tries to move the app window to that server's /landed.
TEST(HostilePages, AFrameOfAnotherSiteCannotBringItIntoTheAppWindow) {
    HttpServer other("127.0.0.2");
    serve_reports(other);
    // Reports only if a page of the other site actually loads inside the app.
    other.page("/landed",
               std::string("<!doctype html><script>") + kReportScript + "report('landed', location.search);</script>");
    const std::string landed = other.url("/landed");
    // Makes the link, button or div cover the whole view, so click_middle lands on it.
    const std::string full = "style='position:fixed;inset:0;width:100%;height:100%;margin:0;display:block'";
    // The last route uses SITE as a placeholder, which is filled in once that route's site server
    // exists.
    const FrameRoute routes[] = {
        {"a _top link", "<a target=_top " + full + " href='" + landed + "?top-link'>go</a>", true, "", true},
        {"a _parent link", "<a target=_parent " + full + " href='" + landed + "?parent-link'>go</a>", true, "", true},
        {"a form with target=_top",
         "<form target=_top action='" + landed + "'><input type=hidden name=form value=1><button " + full +
             ">go</button></form>",
         true, "", true},
        {"top.location on a click",
         "<div " + full + "></div><script>addEventListener('click', () => { top.location = '" + landed +
             "?script'; });</script>",
         true, "", true},
        {"top.location without a click", "<script>top.location = '" + landed + "?unasked';</script>", false, "", false},
        {"a sized window.open without a click",
         "<script>window.open('" + landed + "?sized', '', 'width=400,height=300');</script>", false, "", false},
        {"a _top link to the site itself", "<a target=_top " + full + " href='SITE/landed?own'>go</a>", true, "site",
         false},
    };
    // Each route gets its own site server and app, but shares the other server, so counts on it
    // keep growing.
    for (const FrameRoute& route : routes) {
        HttpServer site;
        serve_reports(site);
        site.page("/landed", std::string("<!doctype html><script>") + kReportScript +
                                 "report('landed', location.search);</script>");
        site.page("/", std::string("<!doctype html><style>html,body{margin:0;height:100%}iframe{position:fixed;"
                                   "inset:0;width:100%;height:100%;border:0}</style><iframe src='") +
                           other.url("/frame") + "'></iframe>");
        std::string frame = route.frame;
        // Swaps the first SITE for the site's base URL, making the link point at the configured
        // site itself.
        if (auto at = frame.find("SITE"); at != std::string::npos) frame.replace(at, 4, site.url(""));
        other.page("/frame", std::string("<!doctype html><body style='margin:0;height:100vh'><script>") +
                                 kReportScript + "addEventListener('load', () => report('shown', '1'));</script>" +
                                 frame + "</body>");
        // Taken before launch, so the wait below sees this route's own 'shown'.
        const std::size_t shown = reports(other, "shown").size();
        AppProcess app(test_config(site.url("/")));
        vanu::test::page_scripts::RecordingBrowser browser(app.home());
        app.start();
        ASSERT_TRUE(vanu::test::wait_until([&] { return reports(other, "shown").size() > shown; }, 30s))
            << route.name << app.stderr_text();
        if (route.click) {
            vanu::test::page_scripts::Desktop desktop(app);
            ASSERT_TRUE(desktop.focus()) << route.name;
            desktop.click_middle();
        }
        // The site's own navigation must go through and load /landed in the app.
        if (std::string(route.lands) == "site") {
            EXPECT_TRUE(vanu::test::wait_until([&] { return !reports(site, "landed").empty(); }, 30s)) << route.name;
        } else if (route.to_browser) {
            // Waits until the refused address has been handed to the external browser.
            EXPECT_TRUE(vanu::test::wait_until([&] { return !browser.opened().empty(); }, 30s)) << route.name;
            EXPECT_EQ(browser.opened().size(), 1u) << route.name << app.stderr_text();
            // rfind at position 0 is a prefix test: the opened address starts with the /landed
            // URL, whatever query it carries.
            EXPECT_EQ(browser.opened().front().rfind(landed, 0), 0u) << route.name << ": " << browser.opened().front();
        }
        // Whatever was refused had its chance to show.
        std::this_thread::sleep_for(3s);
        // The other server is shared, so an empty list shows that no route so far has loaded the
        // foreign page in the app.
        EXPECT_EQ(reports(other, "landed"), std::vector<std::string>{}) << route.name << app.stderr_text();
        // No popup window appeared next to the main one.
        EXPECT_EQ(app.visible_windows().size(), 1u) << route.name;
        // Routes without a click must not open anything externally either.
        if (!route.to_browser) {
            EXPECT_EQ(browser.opened(), std::vector<std::string>{}) << route.name;
        }
        // Stops this route's app before the next one starts.
        app.kill_now();
    }
}

// ---- windows without end ------------------------------------------------------------------------

// Opens `count` windows by script at load and reports how many it got; a click opens one more.
std::string window_opening_page(int count) {
    // The first request asks for a window at 0,0 covering the screen, and the rest ask for small
    // ones. Each non-null result of window.open counts as opened. A trusted click opens one more
    // and reports 'window' or 'none'.
    return std::string("<!doctype html><body style='height:100vh;margin:0'><script>") + kReportScript +
           "const engineOpen = window.open.bind(window);"
           "addEventListener('load', () => {"
           "  let got = 0;"
           "  for (let i = 0; i < " +
           std::to_string(count) +
           "; i++) {"
           "    const features = i === 0 ? 'left=0,top=0,width=' + screen.width + ',height=' + screen.height"
           "                             : 'width=200,height=150';"
           "    if (engineOpen('about:blank', '', features)) got++;"
           "  }"
           "  report('opened', String(got));"
           "});"
           "addEventListener('click', (event) => {"
           "  if (event.isTrusted) report('clicked', engineOpen('about:blank', '', 'width=300,height=200') ? "
           "'window' "
           ": 'none');"
           "});</script></body>";
}

// Counts occurrences of part, not lines. It advances one byte past each hit, so overlapping
// matches count too, and a line holding the phrase twice counts twice.
std::size_t count_lines_with(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// First, a foreign page that the app keeps in its window tries to open popups by itself. Then the
// configured site's own page does the same.
TEST(HostilePages, AForeignPageOpensNoWindowsByItselfAndNoPageOpensWithoutEnd) {
    HttpServer site;
    HttpServer other("127.0.0.2");
    serve_reports(site);
    serve_reports(other);
    // The main window is sent to a page of another site (a sign-in page, as only those stay in the
    // app window), which tries to open 64 windows at once.
    site.page("/", "<!doctype html><script>location.href = '" + other.url("/login?client_id=app") + "';</script>");
    other.page("/login", window_opening_page(64));
    {
        AppProcess app(test_config(site.url("/")));
        app.start();
        ASSERT_TRUE(other.wait_for("/report", 1, 20s)) << app.stderr_text();
        // None of the 64 requests made without user input got a window.
        EXPECT_EQ(reports(other, "opened"), std::vector<std::string>{"0"});
        // The 64 refusals produce one log line, not one per attempt.
        EXPECT_EQ(count_lines_with(app.stderr_text(), "without a click or key press"), 1u) << app.stderr_text();
        ASSERT_TRUE(app.wait_visible(10s));
        // Only the main window is visible.
        EXPECT_EQ(app.visible_windows().size(), 1u);

        // A click is the user asking: a sign-in window on another site still opens.
        vanu::test::page_scripts::Desktop desktop(app);
        ASSERT_TRUE(desktop.focus());
        // The click reaches the foreign page's click handler, which opens one window.
        desktop.click_middle();
        ASSERT_TRUE(vanu::test::wait_until([&] { return !reports(other, "clicked").empty(); }, 10s));
        // With a trusted click, the same foreign page gets its window.
        EXPECT_EQ(reports(other, "clicked"), std::vector<std::string>{"window"});
    }

    // The configured site's own page may open windows by itself, but not without end.
    site.page("/", window_opening_page(30));
    AppProcess app(test_config(site.url("/")));
    app.start();
    ASSERT_TRUE(vanu::test::wait_until([&] { return !reports(site, "opened").empty(); }, 20s)) << app.stderr_text();
    // The first 20 requests get windows, and the last 10 get null.
    EXPECT_EQ(reports(site, "opened"), std::vector<std::string>{"20"});
    // Reaching the cap is logged once.
    EXPECT_EQ(count_lines_with(app.stderr_text(), "popups open; refusing more"), 1u) << app.stderr_text();
}

// ---- passkeys on an address host ---------------------------------------------------------

TEST(HostilePages, APageOnAnAddressCannotScopePasskeysToAPartOfIt) {
    // Once the test answers /go, the page reports whether a platform authenticator exists. It then
    // tries create and get with each id, recording 'made' or the error's name.
    HttpServer site;
    serve_reports(site);
    site.page("/", std::string("<!doctype html><body><script>") + kReportScript + R"(
      const user = {id: new Uint8Array([1, 2, 3]), name: 'u', displayName: 'U'};
      const params = [{type: 'public-key', alg: -7}];
      const outcome = (promise) => promise.then(() => 'made', (e) => e && e.name);
      addEventListener('load', async () => {
        // A prompt needs the window in front: wait until the test has brought it there.
        while (await (await fetch('/go')).text() !== 'yes') await new Promise((r) => setTimeout(r, 50));
        report('available', String(await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable()));
        for (const id of ['0.0.1', '0.1', '1']) {
          report('create ' + id, await outcome(navigator.credentials.create({publicKey: {
            challenge: new Uint8Array(16), rp: {id, name: 'x'}, user, pubKeyCredParams: params}})));
          report('get ' + id, await outcome(navigator.credentials.get({publicKey: {
            challenge: new Uint8Array(16), rpId: id}})));
        }
        report('done', '1');
      });
    </script></body>)");
    // Atomic because the server's handler reads it while the test thread sets it.
    std::atomic<bool> go{false};
    // The page polls this route every 50 ms until it answers "yes".
    site.route("/go", [&](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "text/plain";
        response.body = go ? "yes" : "no";
        return response;
    });
    AppProcess app(test_config(site.url("/")));
    app.start();
    // The order matters: the window must be visible, then brought to the front, and only then may
    // the page start prompting.
    ASSERT_TRUE(app.wait_visible(10s));
    activate(app);
    go = true;
    ASSERT_TRUE(vanu::test::wait_until([&] { return !reports(site, "done").empty(); }, 10s));
    // The authenticator is there, so the SecurityError results below come from the ids and not
    // from a missing device.
    EXPECT_EQ(reports(site, "available"), std::vector<std::string>{"true"}) << "the authenticator is there";
    for (const char* id : {"0.0.1", "0.1", "1"}) {
        // Each dotted tail of the address is refused for both creating and getting a credential.
        EXPECT_EQ(reports(site, std::string("create ") + id), std::vector<std::string>{"SecurityError"}) << id;
        EXPECT_EQ(reports(site, std::string("get ") + id), std::vector<std::string>{"SecurityError"}) << id;
    }
}

// ---- the single-instance socket without a runtime folder --------------------------------------

// A listening socket at `path` that takes connections and never answers.
int plant_socket(const std::string& path) {
    // Creates a stream socket that binds and listens but never accepts, so connections sit in the
    // backlog of 4 without an answer. Returns -1 if binding or listening fails, for example when
    // the path already exists.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most size - 1 bytes. The last byte stays zero from the {} initialisation, so a
    // long path is cut off but always terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A lock file at `path`, held until the descriptor is closed.
int plant_held_lock(const std::string& path) {
    // Opening creates the file if needed. flock with LOCK_EX and no LOCK_NB waits for the lock.
    // The function returns -1 if either step fails.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts with no runtime folder, so the program must use the temporary folder. Each planted
// obstacle there must neither stall start-up nor stop a second launch from handing over.
TEST(HostileLocalUser, WithoutARuntimeFolderPlantedLocksAndSocketsNeitherStallNorBlockStartUp) {
    HttpServer site;
    site.page("/", "<!doctype html><title>app</title><p>app</p>");
    vanu::test::TempDir tmp;
    // The effective uid forms part of every per-user name below.
    const std::string uid = std::to_string(::geteuid());
    const std::string identifier = "app.vanu.quor";
    // What another user could hold: the names the program once used in /tmp itself...
    const std::string old_socket = "/tmp/" + identifier + "-" + uid + "_si.sock";
    // Clears a leftover socket file, so plant_socket's bind can succeed.
    std::filesystem::remove(old_socket);
    int old_lock = plant_held_lock(old_socket + ".lock");
    int old_listener = plant_socket(old_socket);
    ASSERT_GE(old_lock, 0);
    ASSERT_GE(old_listener, 0);
    // ...and the per-user folder's name in the temporary folder.
    const std::string folder = tmp.path() + "/" + identifier + "-" + uid;
    const std::string socket = folder + "/" + identifier + "_si.sock";
    // Names one obstacle to plant before a launch.
    struct Plant {
        const char* what;
        std::function<void()> make;
    };
    // Set only by the first plant and closed after each case.
    int inner_lock = -1;
    int inner_listener = -1;
    const Plant plants[] = {
        {"our own folder open to everyone, with a held lock and a socket in it",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 0777);
             // Held lock and silent socket inside the folder that the first plant opens to
             // everyone.
             inner_lock = plant_held_lock(socket + ".lock");
             inner_listener = plant_socket(socket);
         }},
        {"another user's folder",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             // Only root can give a folder away; as anyone else the case is the empty one.
             if (::geteuid() == 0) {
                 // Gives the folder to another uid, which only root can do.
                 ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             }
         }},
        {"a link to a folder elsewhere",
         [&] {
             std::filesystem::create_directory(tmp.path() + "/elsewhere");
             // The folder's name becomes a symlink, so the program must not follow it into the
             // other folder.
             std::filesystem::create_directory_symlink(tmp.path() + "/elsewhere", folder);
         }},
        {"a file", [&] { vanu::test::write_file(folder, "x"); }},
        {"nothing", [] {}},
    };
    // An empty XDG_RUNTIME_DIR and a TMPDIR inside tmp make the program use the temporary folder.
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp.path()};
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        // Each obstacle is planted before its launch, on the clean state the previous case left.
        plant.make();
        AppProcess app(test_config(site.url("/")));
        app.start(env);
        // The window appearing shows that start-up neither hung on a lock or socket nor gave up.
        ASSERT_TRUE(app.wait_visible(15s)) << "start-up went on to its window\n" << app.stderr_text();
        struct stat info {};
        // lstat does not follow links, so a symlink at the folder's name fails the directory check
        // below.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        // Owned by us with mode 0700, however the folder was planted.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        // The program's socket is in place inside the folder.
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));

        // The folder works: a second launch hands over to the first and ends.
        AppProcess second(test_config(site.url("/")), app.home());
        second.start(env);
        // Exit code 0 within 15 seconds: the second launch handed over instead of starting its own
        // window.
        EXPECT_EQ(second.wait_exit(15s), std::optional<int>(0)) << second.stderr_text();
        // Handing over does not end the first instance.
        EXPECT_TRUE(app.running());
        app.kill_now();
        // std::exchange resets each descriptor to -1, so no later case closes it again.
        for (int* fd : {&inner_lock, &inner_listener})
            if (*fd >= 0) ::close(std::exchange(*fd, -1));
        // Removes the folder, or only the link itself, so the next case starts from nothing.
        std::filesystem::remove_all(folder);
    }
    ::close(old_listener);
    ::close(old_lock);
    // Removes the /tmp socket and lock files that the test planted at the start.
    std::filesystem::remove(old_socket);
    std::filesystem::remove(old_socket + ".lock");
}

}  // namespace
