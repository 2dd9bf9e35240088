// Network rules as content filters: the time to turn 5,000 rules into WebKit's content filter the
// first time (translation and WebKit's compile) and at later starts (translation and a load from
// the kept store), and the page-load time of a view with that filter against one without, in one
// run, loading in turn. Run inside a display (tests/e2e/session.sh build/bench/bench_net_rules).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "http_server.h"
#include "platform/base/main_thread.h"
#include "platform/web/web_context.h"
#include "temp_dir.h"
#include "webext/api/net_rule_book.h"
#include "webext/api/net_rules.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace webext = vanu::webext;

// ruleset() keeps adding rules until it holds this many, so when VANU_BENCH_KINDS skips kinds the
// ids run past 5000; with only "0", for example, they reach 25000.
constexpr int kRules = 5000;
// Pairs of loads, one per view, that are made but not recorded, so both views settle before timing
// starts.
constexpr int kWarmupLoads = 20;
// This is a per-view count; main raises any override below 10, including an unparsable one that
// atoi reads as 0, to 10.
int measured_loads = 200;  // VANU_BENCH_LOADS overrides

// The copy is sorted, not the caller's vector; an even count averages the two middle values, so
// {1, 3, 4, 9} gives 3.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Elapsed wall time on the steady clock, in fractional milliseconds.
double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A ruleset of the kind block lists have: mostly hosts, some paths, some with resource types or
// initiators, a few allows above them.
// VANU_BENCH_KINDS="013" keeps only those kinds of rule (the digit is the rule's id modulo 5), to
// see what each costs.
std::vector<json> ruleset() {
    std::vector<json> rules;
    const char* kinds = std::getenv("VANU_BENCH_KINDS");
    // Ids count up from 1 and are skipped, not replaced, when their kind is filtered out, so each
    // kept rule keeps the id that fixes its kind.
    for (int i = 1; static_cast<int>(rules.size()) < kRules; ++i) {
        // i % 5 is 0 to 4, so the character tested is always one of the digits '0' to '4'.
        if (kinds && !std::strchr(kinds, '0' + i % 5)) continue;
        json condition;
        switch (i % 5) {
            case 0: condition = {{"urlFilter", "||ads" + std::to_string(i) + ".example^"}}; break;
            case 1:
                condition = {{"urlFilter", "||t" + std::to_string(i) + ".example^"},
                             {"resourceTypes", {"script", "image"}}};
                break;
            case 2: condition = {{"urlFilter", "/banner" + std::to_string(i) + "/*.png"}}; break;
            case 3:
                condition = {{"requestDomains", {"px" + std::to_string(i) + ".example"}}, {"domainType", "thirdParty"}};
                break;
            default:
                condition = {{"urlFilter", "&track=" + std::to_string(i) + "^"},
                             {"initiatorDomains", {"site.example"}}};
        }
        // Every id divisible by 100 is also divisible by 5, so each allow is a kind-0 host rule,
        // raised to priority 2 over the blocks at 1; a KINDS list without '0' leaves no allows.
        const bool allow = i % 100 == 0;
        rules.push_back({{"id", i},
                         {"priority", allow ? 2 : 1},
                         {"action", {{"type", allow ? "allow" : "block"}}},
                         {"condition", condition}});
    }
    return rules;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file yields an empty string, which main treats as the page not being found.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run of prepare: the time from before translation to the callback, and whether the filter
// came from a fresh compile rather than the store.
struct Compile {
    double millis = 0;
    bool compiled = false;
    webext::ContentFilter filter;
};

// Translates and prepares the filter as the engine does at an extension's start.
Compile prepare(const std::vector<json>& rules, const std::string& store) {
    Compile out;
    bool done = false;
    const auto start = Clock::now();
    // The clock starts before this line, so the reported time includes translating the rules to
    // WebKit's JSON list.
    const std::string list = webext::content_blocker_for(rules).rules.dump();
    webext::prepare_content_filter(store, "bench", list,
                                   [&](vanu::Result<webext::ContentFilter> filter, bool compiled) {
                                       out.millis = since(start);
                                       out.compiled = compiled;
                                       if (filter)
                                           out.filter = *filter;
                                       else
                                           std::fprintf(stderr, "not compiled: %s\n", filter.error().c_str());
                                       done = true;
                                   });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return out;
}

// Drives alternating loads: even turns use views[0], which has the filter, and odd turns use
// views[1].
struct Loads {
    vanu::test::HttpServer server{"127.0.0.1"};
    WebKitWebView* views[2] = {nullptr, nullptr};  // with the filter, without
    std::vector<double> millis[2];
    int turn = 0;
    Clock::time_point started;

    void next() {
        // Stops after every pair is done; with the defaults that is 2 * (20 + 200) = 440 loads.
        if (turn == 2 * (kWarmupLoads + measured_loads)) {
            gtk_main_quit();
            return;
        }
        started = Clock::now();
        // A query that differs on each turn, together with the server's no-store header, makes
        // each load fetch the page afresh.
        webkit_web_view_load_uri(views[turn % 2], server.url("/bench.html?load=" + std::to_string(turn)).c_str());
    }

    void finished(WebKitWebView* view) {
        // Finish events from the view that is not taking its turn are ignored.
        if (view != views[turn % 2]) return;
        // turn / 2 is the pair index, so turn 40 (pair 20, filtered view) is the first load
        // recorded.
        if (turn / 2 >= kWarmupLoads) millis[turn % 2].push_back(since(started));
        ++turn;
        // The next load is posted rather than started inside the load-changed handler that called
        // this.
        vanu::platform::post_to_main_thread([this] { next(); });
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (const char* loads = std::getenv("VANU_BENCH_LOADS")) measured_loads = std::max(10, std::atoi(loads));
    gtk_init(&argc, &argv);
    vanu::platform::mark_main_thread();
    vanu::platform::WebContextOptions options;
    options.identifier = "app.vanu.bench";
    options.ephemeral = true;
    vanu::platform::configure_web_context(options);

    vanu::test::TempDir root("vanu-bench-rules");
    const auto rules = ruleset();
    // Both calls use the same store path: the first should compile and keep the filter, and the
    // second should load it back.
    const Compile first = prepare(rules, root.path() + "/store");
    const Compile cached = prepare(rules, root.path() + "/store");
    // The check is that the first call compiled and the second did not, with both filters present;
    // otherwise the timings would not mean what is printed.
    if (!first.filter || !cached.filter || !first.compiled || cached.compiled) {
        std::fprintf(stderr, "the filter was not compiled once and then loaded\n");
        return 1;
    }
    std::printf("%d rules to a content filter (milliseconds)\n", kRules);
    std::printf("first start, compiled  %8.1f\n", first.millis);
    std::printf("later start, from store %7.1f\n", cached.millis);

    // The variable is static so that the capture-less lambda below, turned into a plain function
    // pointer for g_signal_connect, can reach it.
    static Loads loads;
    const std::string page = read_text(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/scripts/bench_page.html");
    if (page.empty()) {
        std::fprintf(stderr, "bench page not found\n");
        return 1;
    }
    loads.server.route("/bench.html", [page](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse response;
        response.body = page;
        response.headers.push_back({"Cache-Control", "no-store"});
        return response;
    });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    for (int i = 0; i < 2; ++i) {
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        // Only the first view gets the filter, the one loaded from the store, matching the with /
        // without order of views and millis.
        if (i == 0) webkit_user_content_manager_add_filter(ucm, cached.filter.get());
        loads.views[i] = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", vanu::platform::web_context(), "user-content-manager", ucm, nullptr));
        g_object_unref(ucm);
        gtk_widget_set_size_request(GTK_WIDGET(loads.views[i]), 600, 600);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(loads.views[i]), TRUE, TRUE, 0);
        g_signal_connect(loads.views[i], "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                             if (e == WEBKIT_LOAD_FINISHED) loads.finished(v);
                         }),
                         nullptr);
    }
    gtk_widget_show_all(window);
    // Starts turn 0 before gtk_main runs the loop that delivers the load events.
    loads.next();
    gtk_main();
    std::printf("page load, %d loads each after %d warm-up loads (milliseconds, median)\n", measured_loads,
                kWarmupLoads);
    std::printf("with the %d-rule filter %8.2f\n", kRules, median(loads.millis[0]));
    std::printf("without                %8.2f\n", median(loads.millis[1]));
    // Each ratio pairs the filtered and unfiltered loads of one turn pair, made back to back, up
    // to the shorter series.
    std::vector<double> pairs;
    for (std::size_t i = 0; i < loads.millis[0].size() && i < loads.millis[1].size(); ++i)
        pairs.push_back(loads.millis[0][i] / loads.millis[1][i]);
    std::printf("with / without: ratio of medians %.3f, median ratio of back-to-back loads %.3f (goal: at most 1.05)\n",
                median(loads.millis[0]) / median(loads.millis[1]), median(pairs));
    gtk_widget_destroy(window);
    return 0;
}
