// CPU time an idle page costs with every page script injected, against the same page with none:
// the whole process tree (this process, its web content, network and sandbox processes) is
// measured for 30 s with one window open, then for 30 s with the other, in one run. The periodic
// work of the scripts (the title-bar painter's check, the fullscreen monitor) is what shows here.
// Run inside a display (tests/e2e/session.sh build/bench/bench_idle_cpu); VANU_BENCH_SECONDS
// shortens the windows.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/config/config.h"
#include "app/window/window_builder.h"
#include "http_server.h"
#include "platform/application.h"
#include "platform/main_thread.h"
#include "platform/web_context.h"

namespace {

using Clock = std::chrono::steady_clock;
int seconds = 30;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Clock ticks of user and system time of every process in the tree under `root`, by pid.
std::map<int, long long> tree_ticks(int root) {
    std::map<int, int> parent;
    std::map<int, long long> ticks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_text(entry.path().string() + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        fields >> state >> ppid;
        std::string skip;
        for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp ... cmajflt
        long long utime = 0, stime = 0;
        fields >> utime >> stime;
        int pid = std::stoi(name);
        parent[pid] = ppid;
        ticks[pid] = utime + stime;
    }
    std::map<int, long long> tree;
    std::set<int> members{root};
    // Parents come and go in any order in /proc: repeat until nothing new joins.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent)
            if (!members.count(pid) && members.count(ppid)) grew = members.insert(pid).second || grew;
    }
    for (int pid : members)
        if (ticks.count(pid)) tree[pid] = ticks[pid];
    return tree;
}

// CPU seconds used per second of wall time by the tree between two readings; a process that
// started in between counts from zero, one that ended is left out of both.
double cpu_per_second(const std::map<int, long long>& before, const std::map<int, long long>& after, double wall) {
    long long used = 0;
    for (const auto& [pid, ticks] : after) {
        auto it = before.find(pid);
        used += ticks - (it == before.end() ? 0 : it->second);
    }
    return static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
}

struct Phase {
    const char* name;
    std::string label;
    bool scripts;
    double cpu = 0;
};

vanu::test::HttpServer* server = nullptr;
vanu::VanuConfig config;
Phase phases[2] = {{"all scripts", "vanu", true}, {"no scripts", "vanu-bare", false}};

void run_phase(vanu::platform::Application& app, int index) {
    if (index == 2) {
        std::printf("idle page, CPU seconds per second of the whole process tree over %d s\n", seconds);
        for (const Phase& p : phases) std::printf("%-12s %8.4f\n", p.name, p.cpu);
        std::printf("ratio (all / none): %.3f (goal: at most 1.1)\n", phases[0].cpu / phases[1].cpu);
        std::fflush(stdout);
        app.exit(0);
        return;
    }
    Phase& phase = phases[index];
    vanu::platform::WindowOptions options;
    options.label = phase.label;
    options.start_url = server->url("/bench.html");
    options.visible = true;
    options.page_config_json = vanu::configuration_script_json(config, false);
    options.user_agent = config.user_agent.current();
    options.title_bar = vanu::platform::TitleBarStyle::Transparent;
    if (phase.scripts) options.init_scripts = vanu::page_scripts_for(config);
    auto window = app.open_window(std::move(options));
    if (!window) {
        std::fprintf(stderr, "%s\n", window.error().c_str());
        app.exit(1);
        return;
    }
    // Let the page load and settle before measuring.
    vanu::platform::run_after(std::chrono::seconds(3), [&app, index] {
        auto before = tree_ticks(getpid());
        auto start = Clock::now();
        vanu::platform::run_after(std::chrono::seconds(seconds), [&app, index, before, start] {
            double wall = std::chrono::duration<double>(Clock::now() - start).count();
            phases[index].cpu = cpu_per_second(before, tree_ticks(getpid()), wall);
            // The next window opens first: the last window closing would end the program.
            run_phase(app, index + 1);
            if (auto* w = app.find_window(phases[index].label)) w->destroy();
        });
    });
}

}  // namespace

int main() {
    if (const char* s = std::getenv("VANU_BENCH_SECONDS")) seconds = std::max(1, std::atoi(s));
    static vanu::test::HttpServer http("127.0.0.1");
    server = &http;
    std::string page = read_text(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/scripts/bench_page.html");
    if (page.empty()) {
        std::fprintf(stderr, "bench page not found\n");
        return 1;
    }
    http.page("/bench.html", page);

    // The shipped configuration, pointed at the loopback page, with every row of the table in.
    nlohmann::json document = nlohmann::json::parse(read_text(std::string(VANU_SOURCE_DIR) + "/config/vanu.json"));
    document["windows"][0]["url"] = http.url("/");
    document["windows"][0]["enable_find"] = true;
    document["windows"][0]["hide_title_bar"] = false;
    document["windows"][0]["transparent_title_bar"] = true;
    auto parsed = vanu::VanuConfig::deserialize(document.dump());
    if (!parsed) {
        std::fprintf(stderr, "configuration: %s\n", parsed.error().c_str());
        return 1;
    }
    config = *parsed;

    vanu::platform::ApplicationBuilder builder;
    builder.set_setup_hook([](vanu::platform::Application& app) -> vanu::Result<void> {
        vanu::platform::WebContextOptions context;
        context.identifier = "app.vanu.bench";
        context.ephemeral = true;
        vanu::platform::configure_web_context(context);
        run_phase(app, 0);
        return {};
    });
    auto app = builder.build({"Vanu bench", "app.vanu.bench", "", nullptr});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    (*app)->run(nullptr);
}
