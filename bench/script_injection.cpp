// Page-load time of an ordinary page with all the page scripts injected, against the same page
// with none, in one run: two windows load the page in turn, so both see the same machine state.
// Run inside a display (tests/e2e/session.sh build/bench/bench_script_injection).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/config.h"
#include "app/window/window_builder.h"
#include "http_server.h"
#include "platform/application.h"
#include "platform/main_thread.h"
#include "platform/command_bridge.h"
#include "platform/web_context.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int warmup_loads = 20;
int measured_loads = 300;  // VANU_BENCH_LOADS overrides

std::string read_text(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

struct Series {
    const char* name;
    std::string label;
    std::vector<double> millis;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

struct Bench {
    vanu::test::HttpServer server{"127.0.0.1"};
    Series series[2] = {{"all scripts", "vanu", {}}, {"no scripts", "vanu-bare", {}}};
    int turn = 0;   // loads made so far, both windows together
    Clock::time_point started;
    std::string current_label;

    void next(vanu::platform::Application& app) {
        if (turn == 2 * (warmup_loads + measured_loads)) {
            report();
            app.exit(0);
            return;
        }
        Series& s = series[turn % 2];
        current_label = s.label;
        vanu::platform::Window* window = app.find_window(s.label);
        started = Clock::now();
        window->navigate(server.url("/bench.html?load=" + std::to_string(turn)));
    }

    void finished(vanu::platform::Application& app, vanu::platform::Window& window) {
        if (window.label() != current_label) return;
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (turn / 2 >= warmup_loads) series[turn % 2].millis.push_back(ms);
        ++turn;
        vanu::platform::post_to_main_thread([this, &app] { next(app); });
    }

    void report() const {
        std::printf("page load, %d loads each after %d warm-up loads (milliseconds)\n", measured_loads, warmup_loads);
        std::printf("%-12s %8s %8s %8s %8s\n", "", "median", "mean", "p10", "p90");
        for (const Series& s : series)
            std::printf("%-12s %8.2f %8.2f %8.2f %8.2f\n", s.name, median(s.millis), mean(s.millis),
                        percentile(s.millis, 0.1), percentile(s.millis, 0.9));
        double ratio = median(series[0].millis) / median(series[1].millis);
        // Loads made back to back see the same machine state: their ratio is less noisy.
        std::vector<double> pair_ratios;
        for (std::size_t i = 0; i < series[0].millis.size() && i < series[1].millis.size(); ++i)
            pair_ratios.push_back(series[0].millis[i] / series[1].millis[i]);
        std::printf("ratio of medians (all / none): %.3f\n", ratio);
        std::printf("median ratio of back-to-back loads: %.3f (goal: at most 1.05)\n", median(pair_ratios));
        std::fflush(stdout);
    }
};

}  // namespace

int main() {
    if (const char* loads = std::getenv("VANU_BENCH_LOADS")) measured_loads = std::max(10, std::atoi(loads));
    static Bench bench;
    std::string page = read_text(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/scripts/bench_page.html");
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

    // The shipped configuration, pointed at the loopback page.
    nlohmann::json document = nlohmann::json::parse(read_text(std::string(VANU_SOURCE_DIR) + "/config/vanu.json"));
    document["windows"][0]["url"] = bench.server.url("/");
    // Every row of the table: the find panel and the title-bar painter too.
    document["windows"][0]["enable_find"] = true;
    document["windows"][0]["hide_title_bar"] = false;
    document["windows"][0]["transparent_title_bar"] = true;
    auto config = vanu::VanuConfig::deserialize(document.dump());
    if (!config) {
        std::fprintf(stderr, "configuration: %s\n", config.error().c_str());
        return 1;
    }
    static vanu::VanuConfig vanu_config = *config;

    vanu::platform::ApplicationBuilder builder;
    builder.set_page_load_hook([](vanu::platform::Window& window, vanu::platform::LoadEvent event, const std::string&) {
        if (event == vanu::platform::LoadEvent::Finished) bench.finished(*vanu::platform::Application::instance(), window);
    });
    builder.set_setup_hook([](vanu::platform::Application& app) -> vanu::Result<void> {
        vanu::platform::WebContextOptions context;
        context.identifier = "app.vanu.bench";
        context.ephemeral = true;
        vanu::platform::configure_web_context(context);
        std::string page_config = vanu::configuration_script_json(vanu_config, false);
        for (int i = 0; i < 2; ++i) {
            vanu::platform::WindowOptions options;
            options.label = bench.series[i].label;
            options.start_url = "about:blank";
            options.visible = true;
            options.page_config_json = page_config;
            options.user_agent = "Mozilla/5.0 (X11; Linux x86_64)";
            if (i == 0) options.init_scripts = vanu::page_scripts_for(vanu_config);
            auto window = app.open_window(std::move(options));
            if (!window) return vanu::fail(window.error());
        }
        vanu::platform::run_after(std::chrono::milliseconds(500), [&app] { bench.next(app); });
        return {};
    });
    auto app = builder.build({"Vanu bench", "app.vanu.bench", "", nullptr});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    (*app)->run(nullptr);
}
