// Start-up against a bare WebKitGTK window: time from launch to the page's `load` event and the
// memory (PSS) of the whole process tree, for the program as shipped (a Release build whose
// embedded configuration points at this benchmark's loopback page, sandbox on) and for
// bench_bare_webview on the same page, without and with the sandbox. Launches are interleaved;
// medians and spread are printed, with a breakdown of each start: launch to main (noted by a
// preloaded library, so the programs are run unchanged), main to the first request of the page
// reaching the server, and from there to `load`; and the CPU time the program and its whole tree
// had used by `load`, steadier than wall time on a busy machine.
//
// Normally run through bench/startup.sh, which writes the configuration, builds and starts this
// inside tests/e2e/session.sh. By hand:
//   bench_startup PROGRAM[,PROGRAM...] PORT WIDTHxHEIGHT [rounds=7] [warm|fresh]
// The bare window gets the size of the program's configured window, so both draw as many pixels.
// warm (default): each contestant keeps one home for every launch, after one launch that is not
// counted (a user's second start onwards). fresh: a new, empty home for every launch.
// VANU_BENCH_TRACE=FOLDER keeps each launch's standard error there (CONTESTANT-ROUND.log), followed
// by the launch, first-request and load times on the monotonic clock, to line up with the
// program's own timestamps. VANU_BENCH_WRAP="COMMAND ARGS..." (with VANU_BENCH_TRACE) runs every
// launch under that command, "{}" standing for the launch's log path without ".log", e.g.
// VANU_BENCH_WRAP="strace -f --seccomp-bpf -ttt -e trace=execve -o {}.strace".
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"
#include "http_server.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// --- the page: a document, a stylesheet, a script and an image, about 630 KB together ---

std::string make_stylesheet() {
    std::string css =
        "body{font-family:sans-serif;margin:0;color:#222;background:#fafafa}\n"
        "header{display:flex;gap:12px;padding:12px;background:#234;color:#fff}\n";
    for (int i = 0; i < 1400; ++i) {
        css += ".c" + std::to_string(i) + "{margin:" + std::to_string(i % 7) + "px " + std::to_string(i % 5) +
               "px;padding:" + std::to_string(i % 9) + "px;border-radius:" + std::to_string(i % 4) + "px;color:rgb(" +
               std::to_string(i % 255) + ",40,80)}\n";
        css += ".c" + std::to_string(i) + ":hover > span{text-decoration:underline;opacity:.9}\n";
    }
    return css;
}

std::string make_script() {
    std::string js = "'use strict';\nconst table = [];\n";
    for (int i = 0; i < 2600; ++i) {
        std::string n = std::to_string(i);
        js += "function step" + n + "(x) { const y = x * " + n + " + " + std::to_string(i % 13) +
              "; return (y ^ (y >>> 3)) % 1000003; }\ntable.push(step" + n + ");\n";
    }
    js +=
        "function render() {\n"
        "  const list = document.getElementById('list');\n"
        "  let sum = 0;\n"
        "  for (let i = 0; i < table.length; i++) sum = (sum + table[i](i)) % 1000003;\n"
        "  for (let i = 0; i < 300; i++) {\n"
        "    const li = document.createElement('li');\n"
        "    li.className = 'c' + i;\n"
        "    li.innerHTML = '<span>Item ' + i + '</span> ' + ((sum + i) % 97);\n"
        "    list.appendChild(li);\n"
        "  }\n"
        "}\n"
        "document.addEventListener('DOMContentLoaded', render);\n";
    return js;
}

// An uncompressed 24-bit BMP: the decoder's work is the same for every run.
std::string make_image(int width, int height) {
    const int row = (width * 3 + 3) & ~3;
    const std::uint32_t pixels = static_cast<std::uint32_t>(row * height);
    std::string bmp(54 + pixels, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int b = 0; b < 4; ++b) bmp[at + static_cast<std::size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xff);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54 + pixels);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::size_t at = 54 + static_cast<std::size_t>(y * row + x * 3);
            bmp[at] = static_cast<char>(x * 255 / width);
            bmp[at + 1] = static_cast<char>(y * 255 / height);
            bmp[at + 2] = static_cast<char>((x ^ y) & 0xff);
        }
    return bmp;
}

vanu::test::HttpResponse answer(int status, const char* type, const std::string& body) {
    vanu::test::HttpResponse response;
    response.status = status;
    response.content_type = type;
    response.body = body;
    return response;
}

std::string make_document() {
    std::string html =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Benchmark page</title>"
        "<link rel=\"stylesheet\" href=\"/style.css\"><script src=\"/app.js\"></script></head><body>"
        "<header><strong>Benchmark</strong><span>A page of realistic weight</span></header><main>";
    for (int i = 0; i < 40; ++i)
        html += "<p class=\"c" + std::to_string(i) + "\">Paragraph " + std::to_string(i) +
                ": loopback content with some words in it, enough to lay out a few lines of text.</p>";
    html +=
        "<img src=\"/photo.bmp\" width=\"320\" height=\"300\" alt=\"\"><ul id=\"list\"></ul></main>"
        "<script>addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));</script></body></html>";
    return html;
}

// --- the process tree ---

std::vector<int> family_of(int root) {
    std::istringstream lines(vanu::test::run_command("ps -e -o pid=,ppid="));
    std::vector<std::pair<int, int>> table;
    int pid, parent;
    while (lines >> pid >> parent) table.emplace_back(pid, parent);
    std::vector<int> family{root};
    for (std::size_t i = 0; i < family.size(); ++i)
        for (auto& [p, pp] : table)
            if (pp == family[i]) family.push_back(p);
    return family;
}

// Proportional set size of a process and all its descendants, in KiB, in all and by process name;
// in `private_kib` the part no other process maps (USS), which what else runs on the machine
// does not move.
long tree_pss_kib(int root, std::map<std::string, long>& by_name, long& private_kib) {
    long total = 0;
    private_kib = 0;
    for (int member : family_of(root)) {
        const std::string proc = "/proc/" + std::to_string(member);
        std::string name = vanu::test::read_file(proc + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        std::ifstream rollup(proc + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.rfind("Pss:", 0) == 0) {
                long kib = std::strtol(line.c_str() + 4, nullptr, 10);
                total += kib;
                by_name[name] += kib;
            } else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
                private_kib += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
    }
    return total;
}

// With VANU_BENCH_SMAPS set to a folder, the memory map of every process of the tree is kept there
// (contestant-launch-name-pid.smaps), to see by mapping where the memory goes.
void keep_mappings(const std::string& contestant, int root) {
    const char* folder = std::getenv("VANU_BENCH_SMAPS");
    if (!folder || !*folder) return;
    static int launches = 0;
    ++launches;
    for (int member : family_of(root)) {
        const std::string proc = "/proc/" + std::to_string(member);
        std::string name = vanu::test::read_file(proc + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        std::ofstream(std::string(folder) + "/" + contestant + "-" + std::to_string(launches) + "-" + name + "-" +
                      std::to_string(member) + ".smaps")
            << vanu::test::read_file(proc + "/smaps");
    }
}

bool alive(int pid) { return kill(pid, 0) == 0; }

// Time on a CPU of every thread of a process so far, in ms (the scheduler's own count, in ns: a
// steadier measure than wall time on a busy machine).
double cpu_ms(int pid) {
    double total = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::istringstream fields(vanu::test::read_file(task.path().string() + "/schedstat"));
        double ns = 0;
        if (fields >> ns) total += ns / 1e6;
    }
    return total;
}

// --- one contestant ---

struct Sample {
    double main_ms = 0;           // launch to main (every library loaded), seen by a preloaded stamp
    double first_request_ms = 0;  // launch to the page's first request reaching the server
    double load_ms = 0;           // launch to the page's load event
    double cpu_own_ms = 0;        // CPU time of the program's own process (all its threads) by then
    double cpu_tree_ms = 0;       // the same for the whole process tree
    long pss_kib = 0;
    long private_kib = 0;                     // USS of the tree
    std::map<std::string, long> pss_by_name;  // KiB by process name (the program's own as "main")
};

struct Contestant {
    std::string name;
    std::vector<std::string> argv;
    std::unique_ptr<vanu::test::TempDir> home;  // warm: kept across launches
    std::vector<Sample> samples;
};

struct Arrivals {
    std::mutex lock;
    std::optional<Clock::time_point> page, loaded;
};

// Launches one contestant in `home`, waits for its load event, then measures its memory and ends it.
std::optional<Sample> launch(const Contestant& who, const std::string& home, Arrivals& arrivals,
                             const std::string& log) {
    {
        std::lock_guard<std::mutex> hold(arrivals.lock);
        arrivals.page.reset();
        arrivals.loaded.reset();
    }
    const std::string runtime = home + "/run";
    mkdir(runtime.c_str(), 0700);
    const std::string stamp = home + "/main-stamp";
    std::filesystem::remove(stamp);
    const auto started = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("LD_PRELOAD", (std::string(VANU_BUILD_DIR) + "/bench/bench_main_stamp.so").c_str(), 1);
        setenv("VANU_BENCH_MAIN_STAMP", stamp.c_str(), 1);
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        if (!log.empty()) {
            int kept = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (kept >= 0) dup2(kept, 2);
        }
        std::vector<std::string> words;
        const char* wrap = std::getenv("VANU_BENCH_WRAP");
        if (wrap && !log.empty()) {
            std::istringstream split(wrap);
            const std::string base = log.substr(0, log.size() - 4);
            for (std::string word; split >> word;) {
                if (auto at = word.find("{}"); at != std::string::npos) word.replace(at, 2, base);
                words.push_back(word);
            }
        }
        words.insert(words.end(), who.argv.begin(), who.argv.end());
        std::vector<char*> args;
        for (const std::string& a : words) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    bool loaded = vanu::test::wait_until(
        [&] {
            std::lock_guard<std::mutex> hold(arrivals.lock);
            return arrivals.loaded.has_value();
        },
        60s);
    double cpu_own = 0, cpu_tree = 0;
    if (loaded) {
        cpu_own = cpu_ms(child);
        for (int member : family_of(child)) cpu_tree += cpu_ms(member);
    }
    std::optional<Sample> sample;
    if (loaded) {
        // Let memory settle after the first paint.
        std::this_thread::sleep_for(1500ms);
        std::lock_guard<std::mutex> hold(arrivals.lock);
        Sample s;
        s.first_request_ms = std::chrono::duration<double, std::milli>(*arrivals.page - started).count();
        s.load_ms = std::chrono::duration<double, std::milli>(*arrivals.loaded - started).count();
        long long seconds = 0, nanoseconds = 0;
        std::istringstream(vanu::test::read_file(stamp)) >> seconds >> nanoseconds;
        const auto main_time = Clock::time_point(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
        s.main_ms = seconds ? std::chrono::duration<double, std::milli>(main_time - started).count() : 0;
        s.cpu_own_ms = cpu_own;
        s.cpu_tree_ms = cpu_tree;
        sample = s;
    }
    if (sample) {
        sample->pss_kib = tree_pss_kib(child, sample->pss_by_name, sample->private_kib);
        keep_mappings(who.name, child);
        // The first process is the contestant itself, whatever its name.
        std::string own = vanu::test::read_file("/proc/" + std::to_string(child) + "/comm");
        if (!own.empty() && own.back() == '\n') own.pop_back();
        auto it = sample->pss_by_name.find(own);
        if (it != sample->pss_by_name.end()) {
            sample->pss_by_name["main"] = it->second;
            sample->pss_by_name.erase(it);
        }
    }
    if (!log.empty()) {
        auto at = [](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
        };
        std::lock_guard<std::mutex> hold(arrivals.lock);
        std::ofstream out(log, std::ios::app);
        out << std::fixed << std::setprecision(3);
        out << "bench: launch " << at(started) << " ms\n";
        if (arrivals.page) out << "bench: first request " << at(*arrivals.page) << " ms\n";
        if (arrivals.loaded) out << "bench: load " << at(*arrivals.loaded) << " ms\n";
    }
    std::vector<int> family = family_of(child);
    kill(-child, SIGKILL);
    for (int member : family) kill(member, SIGKILL);
    waitpid(child, nullptr, 0);
    // Nothing of this launch may still run when the next one starts.
    vanu::test::wait_until([&] { return std::none_of(family.begin(), family.end(), [](int p) { return alive(p); }); },
                           10s);
    // As a quit would have done: no single-instance socket left behind.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(runtime, ignored))
        if (entry.path().string().find("_si.sock") != std::string::npos) std::filesystem::remove(entry.path(), ignored);
    return sample;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Summary {
    double median, low, high;
};

Summary summarize(const std::vector<double>& v) {
    return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

template <typename Pick>
Summary summarize(const Contestant& c, Pick pick) {
    std::vector<double> v;
    for (const Sample& s : c.samples) v.push_back(pick(s));
    return summarize(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PROGRAM PORT WIDTHxHEIGHT [rounds] [warm|fresh]\n", argv[0]);
        return 2;
    }
    // One program, or several separated by commas (say, before and after a change), all launched
    // in the same rounds.
    std::vector<std::string> programs;
    for (std::string rest = argv[1]; !rest.empty();) {
        const auto comma = rest.find(',');
        programs.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const std::string size = argv[3];
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 7;
    const bool warm = !(argc > 5 && std::strcmp(argv[5], "fresh") == 0);
    const char* trace = std::getenv("VANU_BENCH_TRACE");
    const std::string trace_dir = trace ? trace : "";
    if (!trace_dir.empty()) std::filesystem::create_directories(trace_dir);
    auto log_of = [&](const Contestant& c, int round) {
        return trace_dir.empty() ? std::string() : trace_dir + "/" + c.name + "-" + std::to_string(round) + ".log";
    };
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);

    vanu::test::HttpServer server("127.0.0.1", std::nullopt, port);
    Arrivals arrivals;
    const std::string document = make_document(), stylesheet = make_stylesheet(), script = make_script(),
                      image = make_image(320, 300);
    server.route("/", [&](const vanu::test::HttpRequest&) {
        {
            std::lock_guard<std::mutex> hold(arrivals.lock);
            if (!arrivals.page) arrivals.page = Clock::now();
        }
        return answer(200, "text/html; charset=utf-8", document);
    });
    server.route("/loaded", [&](const vanu::test::HttpRequest&) {
        {
            std::lock_guard<std::mutex> hold(arrivals.lock);
            if (!arrivals.loaded) arrivals.loaded = Clock::now();
        }
        return answer(204, "text/plain", std::string());
    });
    server.route("/style.css", [&](const vanu::test::HttpRequest&) { return answer(200, "text/css", stylesheet); });
    server.route("/app.js", [&](const vanu::test::HttpRequest&) { return answer(200, "text/javascript", script); });
    server.route("/photo.bmp", [&](const vanu::test::HttpRequest&) { return answer(200, "image/bmp", image); });
    const std::string page = server.url("/");
    const std::string bare = std::string(VANU_BUILD_DIR) + "/bench/bench_bare_webview";

    std::vector<Contestant> contestants;
    for (std::size_t i = 0; i < programs.size(); ++i)
        contestants.push_back(
            {programs.size() == 1 ? "program" : "program" + std::to_string(i + 1), {programs[i]}, nullptr, {}});
    const std::size_t bare_at = programs.size();
    contestants.push_back({"bare", {bare, "--size", size, page}, nullptr, {}});
    contestants.push_back({"bare+sandbox", {bare, "--sandbox", "--size", size, page}, nullptr, {}});

    std::printf("page %s: %zu KB (document %zu, stylesheet %zu, script %zu, image %zu)\n", page.c_str(),
                (document.size() + stylesheet.size() + script.size() + image.size()) / 1024, document.size() / 1024,
                stylesheet.size() / 1024, script.size() / 1024, image.size() / 1024);
    for (std::size_t i = 0; i < programs.size(); ++i)
        std::printf("%s: %s\n", contestants[i].name.c_str(), programs[i].c_str());
    std::printf("windows %s; homes %s; %d interleaved rounds\n", size.c_str(),
                warm ? "warm (one home per contestant, one uncounted launch first)" : "fresh (a new home per launch)",
                rounds);
    std::fflush(stdout);

    if (warm) {
        for (Contestant& c : contestants) {
            c.home = std::make_unique<vanu::test::TempDir>("vanu-bench-home");
            if (!launch(c, c.home->path(), arrivals, log_of(c, 0))) {
                std::fprintf(stderr, "%s never loaded the page\n", c.name.c_str());
                return 1;
            }
        }
    }
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with a different contestant, so that none always runs after another.
        for (std::size_t i = 0; i < contestants.size(); ++i) {
            Contestant& c = contestants[(i + static_cast<std::size_t>(round)) % contestants.size()];
            std::optional<vanu::test::TempDir> fresh;
            if (!warm) fresh.emplace("vanu-bench-home");
            auto sample = launch(c, warm ? c.home->path() : fresh->path(), arrivals, log_of(c, round + 1));
            if (!sample) {
                std::fprintf(stderr, "%s never loaded the page\n", c.name.c_str());
                return 1;
            }
            c.samples.push_back(*sample);
        }
        std::printf("round %d:", round + 1);
        for (const Contestant& c : contestants)
            std::printf("  %s %.0f ms (request %.0f) %.1f MiB", c.name.c_str(), c.samples.back().load_ms,
                        c.samples.back().first_request_ms, static_cast<double>(c.samples.back().pss_kib) / 1024);
        std::printf("\n");
        std::fflush(stdout);
    }

    std::printf("\n%-13s %-26s %-26s %-26s %-26s %s\n", "median [spread]", "launch to load (ms)", "launch to main (ms)",
                "main to request (ms)", "request to load (ms)", "PSS of the tree (MiB)");
    for (const Contestant& c : contestants) {
        Summary load = summarize(c, [](const Sample& s) { return s.load_ms; });
        Summary main_at = summarize(c, [](const Sample& s) { return s.main_ms; });
        Summary request = summarize(c, [](const Sample& s) { return s.first_request_ms - s.main_ms; });
        Summary rest = summarize(c, [](const Sample& s) { return s.load_ms - s.first_request_ms; });
        Summary pss = summarize(c, [](const Sample& s) { return static_cast<double>(s.pss_kib) / 1024; });
        std::printf(
            "%-13s %5.0f  [%5.0f .. %5.0f]    %5.0f  [%5.0f .. %5.0f]    %5.0f  [%5.0f .. %5.0f]    %5.0f  [%5.0f .. "
            "%5.0f]    %6.1f [%6.1f .. %6.1f]\n",
            c.name.c_str(), load.median, load.low, load.high, main_at.median, main_at.low, main_at.high, request.median,
            request.low, request.high, rest.median, rest.low, rest.high, pss.median, pss.low, pss.high);
    }
    std::printf("\n%-13s %-26s %s\n", "median [spread]", "CPU time by load, own (ms)", "CPU time by load, tree (ms)");
    for (const Contestant& c : contestants) {
        Summary own = summarize(c, [](const Sample& s) { return s.cpu_own_ms; });
        Summary tree = summarize(c, [](const Sample& s) { return s.cpu_tree_ms; });
        std::printf("%-13s %5.0f  [%5.0f .. %5.0f]    %5.0f  [%5.0f .. %5.0f]\n", c.name.c_str(), own.median, own.low,
                    own.high, tree.median, tree.low, tree.high);
    }
    std::printf("\nmedian PSS by process (MiB)\n");
    for (const Contestant& c : contestants) {
        std::map<std::string, std::vector<double>> by_name;
        for (const Sample& s : c.samples)
            for (const auto& [name, kib] : s.pss_by_name) by_name[name].push_back(static_cast<double>(kib) / 1024);
        std::printf("%-13s", c.name.c_str());
        for (const auto& [name, values] : by_name) std::printf("  %s %.1f", name.c_str(), median(values));
        std::printf("\n");
    }
    // Ratios per round (each against the bare window launched in the same round), then their median.
    const Contestant& bare_window = contestants[bare_at];
    auto load_of = [](const Sample& s) { return s.load_ms; };
    auto pss_of = [](const Sample& s) { return static_cast<double>(s.pss_kib); };
    std::printf("\n");
    for (std::size_t i = 0; i < programs.size(); ++i) {
        std::vector<double> time_ratio, memory_ratio;
        for (std::size_t round = 0; round < static_cast<std::size_t>(rounds); ++round) {
            const Sample& a = contestants[i].samples[round];
            const Sample& b = bare_window.samples[round];
            time_ratio.push_back(a.load_ms / b.load_ms);
            memory_ratio.push_back(static_cast<double>(a.pss_kib) / static_cast<double>(b.pss_kib));
        }
        Summary t = summarize(time_ratio), m = summarize(memory_ratio);
        const char* name = contestants[i].name.c_str();
        std::printf("%s / bare, time to load: median of medians %.2f, per round %.2f [%.2f .. %.2f] (goal <= 1.00)\n",
                    name, summarize(contestants[i], load_of).median / summarize(bare_window, load_of).median, t.median,
                    t.low, t.high);
        std::printf(
            "%s / bare, PSS of the tree: median of medians %.3f, per round %.3f [%.3f .. %.3f] (goal <= 1.02)\n", name,
            summarize(contestants[i], pss_of).median / summarize(bare_window, pss_of).median, m.median, m.low, m.high);
        // Shared pages count towards PSS in proportion to how many processes of the whole machine
        // map them, so PSS moves with whatever else runs; the private part does not.
        std::vector<double> private_more;
        for (std::size_t round = 0; round < static_cast<std::size_t>(rounds); ++round)
            private_more.push_back(static_cast<double>(contestants[i].samples[round].private_kib -
                                                       bare_window.samples[round].private_kib) /
                                   1024);
        Summary u = summarize(private_more);
        std::printf("%s - bare, private memory (USS) of the tree: per round %+.1f MiB [%+.1f .. %+.1f]\n", name,
                    u.median, u.low, u.high);
    }
    std::printf("load average now: %s", vanu::test::read_file("/proc/loadavg").c_str());
    return 0;
}
