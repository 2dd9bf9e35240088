// Page-load time of an ordinary page with three content-script extensions loaded, against the same
// page with none, in one run: views on the same web context load the page in turn, so all see the
// same machine state. A third view runs the same extensions with their scripts emptied: what the
// engine itself costs, apart from what the extensions' own scripts do. A fourth view has no engine
// and runs the same sheet and scripts as plain user scripts: what their own work costs any host,
// the floor under the first view. Run inside a display
// (tests/e2e/session.sh build/bench/bench_extension_page_load).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "http_server.h"
#include "platform/base/main_thread.h"
#include "platform/web/web_context.h"
#include "temp_dir.h"
#include "webext/controller.h"
// With the API layer built in, the extensions get the `browser` namespaces too, as they would in
// the program.
#if __has_include("webext/api/extension_apis.h")
#include "webext/api/extension_apis.h"
#define VANU_BENCH_WITH_APIS 1
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace webext = vanu::webext;

constexpr int warmup_loads = 20;
int measured_loads = 200;  // VANU_BENCH_LOADS overrides

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Three extensions of the usual kind: one restyles at document start, one rewrites text when the
// document is parsed (and watches for more), one reads the page when idle and asks its background.
// The sheet and scripts of the extensions that run before `load`, as the engine runs them.
const char* const kStyleSheet = "body { outline: 1px solid transparent; } p { letter-spacing: 0.01em; }";
const char* const kStyleScript = "document.documentElement.dataset.styled = '1';";
const char* const kRewriteScript =
    "for (const p of document.querySelectorAll('p')) p.textContent = p.textContent.replace(/a/g, 'a');"
    "new MutationObserver(() => {}).observe(document.body || document.documentElement, {childList: true, subtree: "
    "true});";

void write_extensions(const std::string& root, bool hollow) {
    // Hollow: the same manifests, scripts that do nothing.
    auto code = [hollow](const std::string& text) { return hollow ? std::string("0;") : text; };
    auto style = [hollow](const std::string& text) { return hollow ? std::string() : text; };
    put(root + "/style/manifest.json", R"({"manifest_version": 3, "name": "Style", "version": "1",
        "content_scripts": [{"matches": ["<all_urls>"], "css": ["s.css"], "js": ["s.js"], "run_at": "document_start"}]})");
    put(root + "/style/s.css", style(kStyleSheet));
    put(root + "/style/s.js", code(kStyleScript));
    put(root + "/rewrite/manifest.json", R"({"manifest_version": 2, "name": "Rewrite", "version": "1",
        "content_scripts": [{"matches": ["http://*/*"], "js": ["r.js"], "run_at": "document_end", "all_frames": true}]})");
    put(root + "/rewrite/r.js", code(kRewriteScript));
    put(root + "/reader/manifest.json", R"({"manifest_version": 3, "name": "Reader", "version": "1",
        "background": {"service_worker": "bg.js"},
        "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["c.js"]}]})");
    put(root + "/reader/bg.js", "__vanuExt.addListener(() => undefined);");
    put(root + "/reader/c.js", code("__vanuExt.call('bench', 'seen', [document.title, document.links.length]);"));
}

struct Bench {
    vanu::test::HttpServer server{"127.0.0.1"};
    static constexpr int kSeries = 4;  // extensions, none, hollow extensions, their work without the engine
    WebKitWebView* views[kSeries] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<double> millis[kSeries];
    int turn = 0;
    Clock::time_point started;

    void next() {
        if (turn == kSeries * (warmup_loads + measured_loads)) {
            report();
            gtk_main_quit();
            return;
        }
        started = Clock::now();
        webkit_web_view_load_uri(views[turn % kSeries], server.url("/bench.html?load=" + std::to_string(turn)).c_str());
    }

    void finished(WebKitWebView* view) {
        if (view != views[turn % kSeries]) return;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (turn / kSeries >= warmup_loads) millis[turn % kSeries].push_back(ms);
        ++turn;
        vanu::platform::post_to_main_thread([this] { next(); });
    }

    void report() const {
        std::printf("page load, %d loads each after %d warm-up loads (milliseconds, median)\n", measured_loads,
                    warmup_loads);
        std::printf("three extensions %8.2f\n", median(millis[0]));
        std::printf("no extensions    %8.2f\n", median(millis[1]));
        std::printf("hollow scripts   %8.2f\n", median(millis[2]));
        std::printf("no engine, same work %4.2f\n", median(millis[3]));
        auto pair_ratio = [this](int a, int b) {
            std::vector<double> pairs;
            for (std::size_t i = 0; i < millis[a].size() && i < millis[b].size(); ++i)
                pairs.push_back(millis[a][i] / millis[b][i]);
            return median(pairs);
        };
        std::printf(
            "three extensions / none: ratio of medians %.3f, median ratio of back-to-back loads %.3f"
            " (goal: at most 1.10)\n",
            median(millis[0]) / median(millis[1]), pair_ratio(0, 1));
        std::printf("hollow / none (the engine alone): ratio of medians %.3f, back-to-back %.3f\n",
                    median(millis[2]) / median(millis[1]), pair_ratio(2, 1));
        std::printf(
            "same work without the engine / none (what any host pays): ratio of medians %.3f, back-to-back %.3f\n",
            median(millis[3]) / median(millis[1]), pair_ratio(3, 1));
        std::printf("three extensions / same work without the engine: ratio of medians %.3f, back-to-back %.3f\n",
                    median(millis[0]) / median(millis[3]), pair_ratio(0, 3));
        std::fflush(stdout);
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

    static Bench bench;
    const std::string page = read_text(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/scripts/bench_page.html");
    if (page.empty()) {
        std::fprintf(stderr, "bench page not found\n");
        return 1;
    }
    bench.server.route("/bench.html", [page](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse response;
        response.body = page;
        response.headers.push_back({"Cache-Control", "no-store"});
        return response;
    });

    vanu::test::TempDir root("vanu-bench-ext");
    write_extensions(root.path() + "/full", false);
    write_extensions(root.path() + "/hollow", true);
    std::vector<std::string> names = {"style", "rewrite", "reader"};
    // VANU_BENCH_COPIES=n loads n copies of each extension: the engine's cost per extension then
    // stands out of a busy machine's noise.
    if (const char* copies = std::getenv("VANU_BENCH_COPIES")) {
        std::vector<std::string> more;
        for (int k = 1; k < std::atoi(copies); ++k) {
            for (const auto& name : names) {
                const std::string copy = name + std::to_string(k);
                for (const char* set : {"/full/", "/hollow/"})
                    std::filesystem::copy(root.path() + set + name, root.path() + set + copy,
                                          std::filesystem::copy_options::recursive);
                more.push_back(copy);
            }
        }
        names.insert(names.end(), more.begin(), more.end());
    }
    if (const char* only = std::getenv("VANU_BENCH_EXTENSIONS")) {
        names.clear();
        std::string list = only;
        for (size_t at = 0; at <= list.size();) {
            size_t comma = list.find(',', at);
            if (comma == std::string::npos) comma = list.size();
            if (comma > at) names.push_back(list.substr(at, comma - at));
            at = comma + 1;
        }
    }
    webext::Controller controller(webext::ControllerConfig::non_persistent());
    webext::Controller hollow(webext::ControllerConfig::non_persistent());
#ifdef VANU_BENCH_WITH_APIS
    webext::ExtensionApis apis(controller, {});
    webext::ExtensionApis hollow_apis(hollow, {});
#endif
    for (auto* c : {&controller, &hollow}) {
        c->apis().add("bench", [](const webext::ApiCall&, const webext::Reply& reply) { reply.resolve(); });
        const std::string set = c == &controller ? "full" : "hollow";
        for (const auto& name : names) {
            auto ext = webext::Extension::read(root.path() + "/" + set + "/" + name);
            if (!ext) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), ext.error().c_str());
                return 1;
            }
            auto context = webext::Context::for_extension(*ext);
            if (!context->set_base_url("webkit-extension://" + set + "-" + name + "/") || !c->load(context)) {
                std::fprintf(stderr, "%s did not load\n", name.c_str());
                return 1;
            }
        }
    }

    for (int i = 0; i < Bench::kSeries; ++i) {
        WebKitWebView* view = nullptr;
        if (i == 0) {
            view = webext::make_web_view(controller.make_web_view_config());
        } else if (i == 2) {
            view = webext::make_web_view(hollow.make_web_view_config());
        } else {
            WebKitUserContentManager* manager = webkit_user_content_manager_new();
            if (i == 3) {
                // The reader's script runs once the page is idle, after `load`, as the engine
                // starts a top frame's idle scripts then: it has no share here.
                WebKitUserStyleSheet* sheet =
                    webkit_user_style_sheet_new(kStyleSheet, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
                webkit_user_content_manager_add_style_sheet(manager, sheet);
                webkit_user_style_sheet_unref(sheet);
                for (auto [source, frames, time] : {std::tuple{kStyleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START},
                                                    std::tuple{kRewriteScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END}}) {
                    WebKitUserScript* script = webkit_user_script_new(source, frames, time, nullptr, nullptr);
                    webkit_user_content_manager_add_script(manager, script);
                    webkit_user_script_unref(script);
                }
            }
            view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", vanu::platform::web_context(),
                                                "user-content-manager", manager, nullptr));
            g_object_unref(manager);
        }
        bench.views[i] = view;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                             if (event == WEBKIT_LOAD_FINISHED) bench.finished(v);
                         }),
                         nullptr);
    }
    vanu::platform::run_after(std::chrono::milliseconds(500), [] { bench.next(); });
    gtk_main();
}
