// Prints launch-to-first-load time and the memory (PSS) of the whole process tree, for the
// program and for a bare WebKitGTK window on the same loopback page, runs interleaved.
// Run inside tests/e2e/session.sh: bench_startup [rounds]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"
#include "http_server.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Proportional set size of a process and all its descendants, in KiB.
long tree_pss_kib(int root) {
    std::istringstream lines(vanu::test::run_command("ps -e -o pid=,ppid="));
    std::vector<std::pair<int, int>> table;
    int pid, parent;
    while (lines >> pid >> parent) table.emplace_back(pid, parent);
    std::vector<int> family{root};
    for (std::size_t i = 0; i < family.size(); ++i)
        for (auto& [p, pp] : table)
            if (pp == family[i]) family.push_back(p);
    long total = 0;
    for (int member : family) {
        std::ifstream rollup("/proc/" + std::to_string(member) + "/smaps_rollup");
        std::string key;
        long value;
        std::string unit;
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.rfind("Pss:", 0) == 0) {
                std::istringstream(line.substr(4)) >> value;
                total += value;
            }
        }
    }
    return total;
}

struct Sample {
    double launch_ms;
    long pss_kib;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    vanu::test::HttpServer server;
    server.page("/", "<!doctype html><html><body><h1>Benchmark page</h1><p>Loopback content.</p>"
                     "<script>addEventListener('load', () => fetch('/loaded'));</script></body></html>");
    std::vector<Sample> app_samples, bare_samples;
    const std::string bare = std::string(VANU_BUILD_DIR) + "/bench/bench_bare_webview";

    for (int round = 0; round < rounds; ++round) {
        // The program.
        {
            auto seen = server.count("/loaded");
            vanu::test::AppProcess app(vanu::test::test_config(server.url("/")));
            auto start = Clock::now();
            app.start();
            if (!server.wait_for("/loaded", seen + 1, 30s)) {
                std::fprintf(stderr, "the program never loaded the page\n");
                return 1;
            }
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::this_thread::sleep_for(1500ms);  // let memory settle after the first paint
            app_samples.push_back({ms, tree_pss_kib(app.pid())});
            app.kill_now();
        }
        // The bare window.
        {
            auto seen = server.count("/loaded");
            vanu::test::TempDir home;
            auto start = Clock::now();
            pid_t child = fork();
            if (child == 0) {
                setenv("HOME", home.path().c_str(), 1);
                setenv("XDG_DATA_HOME", (home.path() + "/.local/share").c_str(), 1);
                setenv("XDG_CACHE_HOME", (home.path() + "/.cache").c_str(), 1);
                setpgid(0, 0);
                execl(bare.c_str(), bare.c_str(), server.url("/").c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            if (!server.wait_for("/loaded", seen + 1, 30s)) {
                std::fprintf(stderr, "the bare window never loaded the page\n");
                return 1;
            }
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::this_thread::sleep_for(1500ms);
            bare_samples.push_back({ms, tree_pss_kib(child)});
            kill(-child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        std::printf("round %d: program %.0f ms %ld KiB | bare %.0f ms %ld KiB\n", round + 1, app_samples.back().launch_ms,
                    app_samples.back().pss_kib, bare_samples.back().launch_ms, bare_samples.back().pss_kib);
        std::fflush(stdout);
    }
    std::vector<double> app_ms, bare_ms, app_kib, bare_kib;
    for (auto& s : app_samples) app_ms.push_back(s.launch_ms), app_kib.push_back(static_cast<double>(s.pss_kib));
    for (auto& s : bare_samples) bare_ms.push_back(s.launch_ms), bare_kib.push_back(static_cast<double>(s.pss_kib));
    double t_app = median(app_ms), t_bare = median(bare_ms), m_app = median(app_kib), m_bare = median(bare_kib);
    std::printf("median launch-to-first-load: program %.0f ms, bare %.0f ms, ratio %.2f (goal <= 1.10)\n", t_app, t_bare,
                t_app / t_bare);
    std::printf("median PSS of the process tree: program %.1f MiB, bare %.1f MiB, ratio %.2f (goal <= 1.10)\n",
                m_app / 1024, m_bare / 1024, m_app / m_bare);
}
