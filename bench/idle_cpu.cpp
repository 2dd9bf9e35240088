// CPU time an idle page costs with every page script injected, against the same page with none.
// A copy of this program with one window (every script, then none) runs alone in turn, each
// focused and in view as a user's window is; each one's whole process tree (its UI process and its
// web content, network and sandbox processes) is measured over 30 s, in one run. The periodic work of
// the scripts (the title-bar painter's check, the fullscreen monitor) would show here; on a still
// page there is none, and what remains is the engine's own: its memory check every 30 s and a
// garbage collection some seconds after the load, which comes to both pages at different times.
// Run inside a display (tests/e2e/session.sh build/bench/bench_idle_cpu); VANU_BENCH_SECONDS
// shortens the measurement, VANU_BENCH_ROUNDS sets the number of alternating rounds (3),
// VANU_BENCH_ONLY keeps only the scripts whose file names it lists (comma-separated) on the page
// with scripts, to see what each one costs. VANU_BENCH_BREAKDOWN=1 also prints where the time went:
// each round's CPU time by process and thread name, and the seconds in which the tree woke for
// more than a trifle.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/config.h"
#include "app/window/window_builder.h"
#include "http_server.h"
#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "platform/web/web_context.h"

namespace {

using Clock = std::chrono::steady_clock;
int seconds = 30;
unsigned settle = 10;  // after the start: the page loads, its scroll bars fade out

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct ThreadTime {
    long long ns = 0;
    std::string name;  // "process/thread", as the kernel names them
};
using TreeTimes = std::map<int, ThreadTime>;

std::string comm_of(const std::string& dir) {
    std::string name = read_text(dir + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Nanoseconds on a CPU of every thread of every process in the tree under `root`, by thread id.
// The scheduler's own count, not the 10 ms clock ticks: an idle page uses only a few of those.
TreeTimes tree_ticks(int root) {
    std::map<int, int> parent;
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
        parent[std::stoi(name)] = ppid;
    }
    std::set<int> members{root};
    // Parents come and go in any order in /proc: repeat until nothing new joins.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent)
            if (!members.count(pid) && members.count(ppid)) grew = members.insert(pid).second || grew;
    }
    TreeTimes tree;
    for (int pid : members) {
        std::error_code error;
        std::string process = "/proc/" + std::to_string(pid);
        std::string process_name = comm_of(process);
        for (const auto& task : std::filesystem::directory_iterator(process + "/task", error)) {
            std::istringstream schedstat(read_text(task.path().string() + "/schedstat"));
            long long ns = 0;
            if (schedstat >> ns)
                tree[std::stoi(task.path().filename().string())] = {ns, process_name + "/" + comm_of(task.path())};
        }
    }
    return tree;
}

// CPU time the tree used from a first reading on, read again every 200 ms. A thread that starts
// in between counts from zero; one that ends keeps what it had at the last reading before. Read
// only at the two ends, the parallel collector's helper threads, which start for one collection
// and leave a few seconds later, would go uncounted.
class Tally {
public:
    explicit Tally(TreeTimes first) : base_(std::move(first)), last_(base_) {}

    void read(const TreeTimes& now) {
        for (const auto& [tid, time] : now) {
            auto it = last_.find(tid);
            if (it == last_.end()) {
                base_[tid] = {0, time.name};
            } else if (time.ns < it->second.ns) {
                // The id was freed and given to a new thread: keep the old one's time.
                ended_[it->second.name] += it->second.ns - base_[tid].ns;
                base_[tid] = {0, time.name};
            }
            last_[tid] = time;
        }
    }

    std::map<std::string, long long> by_name() const {
        std::map<std::string, long long> used = ended_;
        for (const auto& [tid, time] : last_) used[time.name] += time.ns - base_.at(tid).ns;
        return used;
    }

    long long total() const {
        long long sum = 0;
        for (const auto& [name, ns] : by_name()) sum += ns;
        return sum;
    }

private:
    TreeTimes base_, last_;
    std::map<std::string, long long> ended_;
};

vanu::test::HttpServer* server = nullptr;
vanu::VanuConfig config;

// One window on the idle page, with every script or with none, until the program is stopped.
void open_idle_window(vanu::platform::Application& app, bool scripts) {
    vanu::platform::WindowOptions options;
    options.label = "vanu";
    options.start_url = server->url("/bench.html");
    options.visible = true;
    options.page_config_json = vanu::configuration_script_json(config, false);
    options.user_agent = config.user_agent.current();
    options.title_bar = vanu::platform::TitleBarStyle::Transparent;
    if (scripts) {
        options.init_scripts = vanu::page_scripts_for(config);
        if (const char* only = std::getenv("VANU_BENCH_ONLY"); only && *only) {
            std::string wanted = std::string(",") + only + ",";
            std::erase_if(options.init_scripts, [&wanted](const vanu::platform::InitScript& script) {
                std::size_t at = script.source.rfind("vanu-scripts/");
                if (at == std::string::npos) return true;
                std::string name = script.source.substr(at + 13);
                while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
                return wanted.find("," + name + ",") == std::string::npos;
            });
        }
    }
    if (auto window = app.open_window(std::move(options)); !window) {
        std::fprintf(stderr, "%s\n", window.error().c_str());
        app.exit(1);
    }
}

int run_child(bool scripts) {
    static bool with_scripts = scripts;
    vanu::platform::ApplicationBuilder builder;
    builder.set_setup_hook([](vanu::platform::Application& app) -> vanu::Result<void> {
        vanu::platform::WebContextOptions context;
        context.identifier = with_scripts ? "app.vanu.bench.all" : "app.vanu.bench.none";
        context.ephemeral = true;
        vanu::platform::configure_web_context(context);
        open_idle_window(app, with_scripts);
        return {};
    });
    auto app = builder.build({"Vanu bench", with_scripts ? "app.vanu.bench.all" : "app.vanu.bench.none", "", nullptr});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    (*app)->run(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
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

    if (argc == 2) return run_child(std::string(argv[1]) == "all");

    // One copy at a time: it loads and settles, then its tree is measured, then it is stopped.
    // Rounds alternate between the two, so that what else the machine does falls on both alike.
    int rounds = 3;
    if (const char* r = std::getenv("VANU_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
    const char* breakdown_flag = std::getenv("VANU_BENCH_BREAKDOWN");
    bool breakdown = breakdown_flag && *breakdown_flag && std::string(breakdown_flag) != "0";
    const char* kinds[2] = {"all", "none"};
    std::vector<double> cpu[2];
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            pid_t child = fork();
            if (child == 0) {
                execl("/proc/self/exe", argv[0], kinds[i], static_cast<char*>(nullptr));
                _exit(127);
            }
            sleep(settle);
            auto first = tree_ticks(child);
            Tally tally(first);
            TreeTimes final_reading;
            auto start = Clock::now();
            // Readings every 200 ms; the seconds in which the tree woke for more than a trifle
            // are noted for the breakdown.
            std::string wakes;
            long long at_last_second = 0;
            constexpr auto step = std::chrono::milliseconds(200);
            for (int reading = 1; reading <= seconds * 5; ++reading) {
                std::this_thread::sleep_until(start + step * reading);
                final_reading = tree_ticks(child);
                tally.read(final_reading);
                if (reading % 5) continue;
                long long total = tally.total();
                if (total - at_last_second > 1'000'000) {
                    char text[48];
                    std::snprintf(text, sizeof text, " %d s: %.1f ms", static_cast<int>(settle) + reading / 5,
                                  static_cast<double>(total - at_last_second) / 1e6);
                    wakes += text;
                }
                at_last_second = total;
            }
            double wall = std::chrono::duration<double>(Clock::now() - start).count();
            cpu[i].push_back(static_cast<double>(tally.total()) / 1e9 / wall);
            if (breakdown) {
                std::printf("round %d, %s: %.2f ms in %.1f s; seconds over 1 ms (from the start):%s\n", round + 1,
                            kinds[i], static_cast<double>(tally.total()) / 1e6, wall,
                            wakes.empty() ? " none" : wakes.c_str());
                // What the two end readings alone would give: threads that came and went between
                // them missing.
                long long ends_only = 0;
                for (const auto& [tid, time] : final_reading) {
                    auto it = first.find(tid);
                    ends_only += time.ns - (it == first.end() ? 0 : it->second.ns);
                }
                std::printf("  (the two end readings alone: %.2f ms)\n", static_cast<double>(ends_only) / 1e6);
                auto used = tally.by_name();
                std::vector<std::pair<long long, std::string>> order;
                for (const auto& [name, ns] : used)
                    if (ns >= 50'000) order.emplace_back(ns, name);
                std::sort(order.rbegin(), order.rend());
                for (const auto& [ns, name] : order)
                    std::printf("  %9.2f ms  %s\n", static_cast<double>(ns) / 1e6, name.c_str());
                std::fflush(stdout);
            }
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    };
    auto spread = [](const std::vector<double>& values) {
        auto [low, high] = std::minmax_element(values.begin(), values.end());
        return std::pair{*low, *high};
    };
    double all = median(cpu[0]), none = median(cpu[1]);
    std::printf("idle page, CPU seconds per second of the whole process tree over %d s, median of %d rounds\n", seconds,
                rounds);
    for (int i = 0; i < 2; ++i) {
        auto [low, high] = spread(cpu[i]);
        std::printf("%-12s %9.5f  (%.5f to %.5f)\n", i == 0 ? "all scripts" : "no scripts", median(cpu[i]), low, high);
    }
    std::printf("ratio (all / none): %.3f (goal: at most 1.1)\n", all / none);
    return 0;
}
