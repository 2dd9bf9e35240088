// Prints launch-to-first-load time of the program without extensions and with one content-script
// extension installed, runs interleaved, and their ratio (goal: within 1.15).
// Run inside tests/e2e/session.sh: bench_extension_startup [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_process.h"
#include "http_server.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the upper middle for even counts: {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives 3; an empty
// list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Launch to the page's load event, in milliseconds; negative when it never loaded.
double launch(vanu::test::HttpServer& server, const std::string& extensions_dir) {
    // Counting earlier /loaded requests first makes wait_for wait for one more, so a previous
    // launch's request is never mistaken for this one's.
    auto seen = server.count("/loaded");
    vanu::test::AppProcess app(vanu::test::test_config(server.url("/")));
    if (!extensions_dir.empty()) app.set_runtime_members({{"extensions_dir", extensions_dir}});
    // The clock starts before start(), so process creation is part of the measured time.
    auto start = Clock::now();
    app.start();
    if (!server.wait_for("/loaded", seen + 1, 30s)) return -1;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Killed as soon as it is measured, so the next launch runs alone.
    app.kill_now();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    vanu::test::HttpServer server;
    server.page("/",
                "<!doctype html><html><body><h1>Benchmark page</h1><p>Loopback content.</p>"
                "<script>addEventListener('load', () => fetch('/loaded'));</script></body></html>");
    vanu::test::TempDir extensions("vanu-bench-extensions");
    // One extension with a single script that matches every URL and runs at document_start.
    std::filesystem::create_directories(extensions.file("marker"));
    vanu::test::write_file(extensions.file("marker/manifest.json"),
                           R"({"manifest_version":3,"name":"Marker","version":"1","content_scripts":[)"
                           R"({"matches":["<all_urls>"],"js":["mark.js"],"run_at":"document_start"}]})");
    vanu::test::write_file(extensions.file("marker/mark.js"), "document.documentElement.dataset.marked = '1';\n");

    std::vector<double> plain, with_one;
    for (int round = 0; round < rounds; ++round) {
        // Both kinds are launched in each round, one after the other, so a slow stretch of the
        // machine falls on both alike.
        double a = launch(server, "");
        double b = launch(server, extensions.path());
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "the program never loaded the page\n");
            return 1;
        }
        plain.push_back(a);
        with_one.push_back(b);
    }
    double p = median(plain), w = median(with_one);
    std::printf("launch to first load, median of %d: no extensions %.0f ms, one extension %.0f ms, ratio %.2f\n",
                rounds, p, w, p > 0 ? w / p : 0);
    return 0;
}
