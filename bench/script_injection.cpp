// Page-load time of an ordinary page with all the page scripts injected, against the same page
// with none, in one run: two windows load the page in turn, so both see the same machine state.
// Run inside a display (tests/e2e/session.sh build/bench/bench_script_injection). VANU_BENCH_LOADS
// sets the loads per window, VANU_BENCH_ROUNDS how many rounds they are split into (each round's
// ratio is printed as a spread), VANU_BENCH_ONLY keeps only the scripts whose file names it lists
// (comma-separated, e.g. "find.js,event.js") to see what each one costs, and VANU_BENCH_TRACE=1
// brackets the scripts with two of its own to print how long the page's main thread spends in them
// at document start and at DOMContentLoaded (steadier than load times on a busy machine);
// VANU_BENCH_TRACE=scripts also stamps the clock between every two scripts and prints each one's
// mean share of document start (each stamp adds a few microseconds to the script before it).
// VANU_BENCH_COLD=1 opens a new window, and with it a new web process, for every load: the scripts
// then meet an engine that has compiled nothing yet, as on the program's first page after start.
// VANU_BENCH_HOLLOW=1 makes every script return as soon as its function is entered: the engine
// still takes, compiles and enters each one, but none of them does its work, which shows what
// carrying the scripts costs apart from what they do.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/config.h"
#include "app/window/window_builder.h"
#include "http_server.h"
#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "platform/web/command_bridge.h"
#include "platform/web/web_context.h"

namespace {

using Clock = std::chrono::steady_clock;

int warmup_loads = 20;     // 2 with VANU_BENCH_COLD
int measured_loads = 300;  // VANU_BENCH_LOADS overrides
int rounds = 10;           // VANU_BENCH_ROUNDS overrides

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
    int turn = 0;  // loads made so far, both windows together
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
        const std::string address = server.url("/bench.html?load=" + std::to_string(turn));
        if (cold) {
            if (window) window->destroy();
            vanu::platform::WindowOptions options = window_options[turn % 2];
            options.start_url = address;
            started = Clock::now();
            if (auto opened = app.open_window(std::move(options)); !opened) {
                std::fprintf(stderr, "%s\n", opened.error().c_str());
                app.exit(1);
            }
            return;
        }
        started = Clock::now();
        window->navigate(address);
    }

    std::vector<double> start_millis, loaded_millis;
    std::map<std::string, double> per_script;  // summed milliseconds at document start, by script
    int traced_loads = 0;

    void finished(vanu::platform::Application& app, vanu::platform::Window& window) {
        if (window.label() != current_label) return;
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        bool measured = turn / 2 >= warmup_loads;
        if (measured) series[turn % 2].millis.push_back(ms);
        ++turn;
        if (trace && measured && window.label() == series[0].label) {
            window.evaluate_script(
                "JSON.stringify(window.__benchTrace || null)", [this, &app](vanu::Result<std::string> r) {
                    if (r) {
                        auto trace_json = nlohmann::json::parse(*r, nullptr, false);
                        if (trace_json.is_string())
                            trace_json = nlohmann::json::parse(trace_json.get<std::string>(), nullptr, false);
                        if (trace_json.is_object() && trace_json.contains("loaded")) {
                            start_millis.push_back(trace_json["start"].get<double>());
                            loaded_millis.push_back(trace_json["loaded"].get<double>());
                            const auto& stamps = trace_json["stamps"];
                            for (std::size_t k = 0; stamps.is_array() && k + 1 < stamps.size(); ++k)
                                per_script[stamps[k][0].get<std::string>()] +=
                                    stamps[k + 1][1].get<double>() - stamps[k][1].get<double>();
                            ++traced_loads;
                        }
                    }
                    vanu::platform::post_to_main_thread([this, &app] { next(app); });
                });
            return;
        }
        vanu::platform::post_to_main_thread([this, &app] { next(app); });
    }
    bool trace = false;
    bool trace_each_script = false;
    bool cold = false;
    vanu::platform::WindowOptions window_options[2];  // to open a window again for each cold load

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
        std::printf("median ratio of back-to-back loads: %.3f\n", median(pair_ratios));
        // The same ratio per round of consecutive loads: a busy machine shows as a wide spread.
        std::vector<double> round_ratios;
        std::size_t per_round = std::max<std::size_t>(1, series[0].millis.size() / static_cast<std::size_t>(rounds));
        for (std::size_t at = 0; at + per_round <= series[0].millis.size() && at + per_round <= series[1].millis.size();
             at += per_round) {
            std::vector<double> all(series[0].millis.begin() + static_cast<std::ptrdiff_t>(at),
                                    series[0].millis.begin() + static_cast<std::ptrdiff_t>(at + per_round));
            std::vector<double> none(series[1].millis.begin() + static_cast<std::ptrdiff_t>(at),
                                     series[1].millis.begin() + static_cast<std::ptrdiff_t>(at + per_round));
            round_ratios.push_back(median(all) / median(none));
        }
        std::printf("per round (%zu rounds of %zu loads): median %.3f, min %.3f, max %.3f (%s)\n", round_ratios.size(),
                    per_round, median(round_ratios), *std::min_element(round_ratios.begin(), round_ratios.end()),
                    *std::max_element(round_ratios.begin(), round_ratios.end()),
                    cold ? "cold loads, each in a new web process" : "goal: median at most 1.05");
        if (!start_millis.empty())
            std::printf(
                "in the scripts (ms, mean of whole-millisecond clock readings): document start %.2f p90 %.2f; "
                "DOMContentLoaded %.2f p90 %.2f\n",
                mean(start_millis), percentile(start_millis, 0.9), mean(loaded_millis), percentile(loaded_millis, 0.9));
        if (!per_script.empty()) {
            std::printf("each script's share of document start (ms, mean):\n");
            for (const auto& [name, total] : per_script)
                std::printf("  %-24s %.3f\n", name.c_str(), total / traced_loads);
        }
        std::fflush(stdout);
    }
};

// A page script's file name, which it carries at its end.
std::string script_name(const vanu::platform::InitScript& script) {
    constexpr std::string_view marker = "sourceURL=vanu-scripts/";
    std::size_t at = script.source.rfind(marker);
    if (at == std::string::npos) return "?";
    std::string name = script.source.substr(at + marker.size());
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    return name;
}

// Each script returning at the entry of its outer function, as VANU_BENCH_HOLLOW asks.
void hollow_out(std::vector<vanu::platform::InitScript>& scripts) {
    constexpr std::string_view opening = "(function () {";
    for (auto& script : scripts) {
        std::size_t at = script.source.find(opening);
        if (at != std::string::npos) script.source.insert(at + opening.size(), "\nif (true) return;");
    }
    std::printf("every script hollow (VANU_BENCH_HOLLOW)\n");
}

// The scripts VANU_BENCH_ONLY names.
std::vector<vanu::platform::InitScript> selected_scripts(std::vector<vanu::platform::InitScript> scripts) {
    if (const char* hollow = std::getenv("VANU_BENCH_HOLLOW"); hollow && *hollow && *hollow != '0') hollow_out(scripts);
    const char* only = std::getenv("VANU_BENCH_ONLY");
    if (!only || !*only) return scripts;
    std::string wanted = std::string(",") + only + ",";
    std::vector<vanu::platform::InitScript> kept;
    for (auto& script : scripts) {
        if (wanted.find("," + script_name(script) + ",") != std::string::npos) kept.push_back(std::move(script));
    }
    std::printf("scripts injected: %zu (VANU_BENCH_ONLY=%s)\n", kept.size(), only);
    return kept;
}

// Two scripts around the others: the time between them at document start, and between their
// DOMContentLoaded listeners (the others' listeners run in between).
std::vector<vanu::platform::InitScript> traced(std::vector<vanu::platform::InitScript> scripts, bool each_script) {
    if (each_script) {
        std::vector<vanu::platform::InitScript> stamped;
        for (auto& script : scripts) {
            std::string name = script_name(script);
            stamped.push_back(
                {"(window.__benchStamps = window.__benchStamps || []).push(['" + name + "', performance.now()]);",
                 false});
            stamped.push_back(std::move(script));
        }
        stamped.push_back({"window.__benchStamps.push(['end', performance.now()]);", false});
        scripts = std::move(stamped);
    }
    scripts.insert(
        scripts.begin(),
        vanu::platform::InitScript{
            "window.__benchT0 = performance.now();"
            "document.addEventListener('DOMContentLoaded', () => { window.__benchL0 = performance.now(); });",
            false});
    scripts.push_back(vanu::platform::InitScript{
        "window.__benchT1 = performance.now();"
        "document.addEventListener('DOMContentLoaded', () => { window.__benchTrace = {"
        " start: window.__benchT1 - window.__benchT0, loaded: performance.now() - window.__benchL0,"
        " stamps: window.__benchStamps || null }; });",
        false});
    return scripts;
}

}  // namespace

int main() {
    if (const char* loads = std::getenv("VANU_BENCH_LOADS")) measured_loads = std::max(10, std::atoi(loads));
    if (const char* r = std::getenv("VANU_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
    static Bench bench;
    if (std::getenv("VANU_BENCH_COLD")) {
        bench.cold = true;
        warmup_loads = 2;
    }
    if (const char* t = std::getenv("VANU_BENCH_TRACE")) {
        bench.trace = *t && *t != '0';
        bench.trace_each_script = std::string(t) == "scripts";
    }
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
        if (event == vanu::platform::LoadEvent::Finished)
            bench.finished(*vanu::platform::Application::instance(), window);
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
            if (i == 0) options.init_scripts = selected_scripts(vanu::page_scripts_for(vanu_config));
            if (i == 0 && bench.trace)
                options.init_scripts = traced(std::move(options.init_scripts), bench.trace_each_script);
            bench.window_options[i] = options;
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
