// Download throughput and memory: a large generated body from a loopback server saved by the
// download task, against `curl -o` on the same address, in one run. Prints both throughputs and
// peak resident memory. Usage: bench_download_throughput [MiB, default 1024] [rounds, default 2]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/download/download_folder.h"
#include "app/download/download_task.h"
#include "app_process.h"
#include "fixtures/downloads/stream_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A window that has no cookies, no address and ignores notices.
class QuietPage : public vanu::download::DownloadPage {
public:
    class NoCookies : public vanu::platform::CookieSource {
    public:
        // Both lookups return an engaged but empty list, for every URL asked.
        std::optional<std::vector<vanu::platform::Cookie>> all_cookies() override {
            return std::vector<vanu::platform::Cookie>{};
        }
        std::optional<std::vector<vanu::platform::Cookie>> cookies_for_url(const std::string&) override {
            return std::vector<vanu::platform::Cookie>{};
        }
    };
    // The page reports no address and discards every script it is asked to run.
    std::optional<std::string> current_url() override { return std::nullopt; }
    vanu::platform::CookieSource& cookies() override { return cookies_; }
    void run_script(std::string) override {}

private:
    NoCookies cookies_;
};

// Peak resident set of this process so far, in KiB (VmHWM).
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // strtol skips the spaces after the six-character "VmHWM:" label and stops at " kB"; -1
        // means the line was not found.
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Checks the saved bytes against the generator, reading the file in 1 MiB pieces.
bool file_matches(const std::string& path, std::uint64_t size) {
    // Compares each byte with stream_byte at its absolute offset. A short file fails when a read
    // returns nothing before `size` bytes have been seen.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(1 << 20);
    std::uint64_t at = 0;
    while (at < size) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        std::streamsize got = in.gcount();
        if (got <= 0) return false;
        for (std::streamsize i = 0; i < got; ++i)
            if (piece[static_cast<std::size_t>(i)] != vanu::test::stream_byte(at + static_cast<std::uint64_t>(i)))
                return false;
        at += static_cast<std::uint64_t>(got);
    }
    // After exactly `size` bytes, peek sets eofbit only if nothing follows, so a longer file fails
    // as well.
    in.peek();
    return at == size && in.eof();
}

double mib_per_second(std::uint64_t bytes, Clock::duration took) {
    // For example, 1 GiB (1073741824 bytes) in 2 s gives 1024 / 2 = 512 MiB/s.
    return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(took).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    // The shift turns MiB into bytes, e.g. the default 1024 gives 1073741824.
    const std::uint64_t size = mib << 20;
    // curl honours these variables, so clearing them keeps both clients talking straight to the
    // loopback server.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);

    vanu::test::TempDir folder;
    vanu::test::StreamServer server;
    server.route("/big.bin", [size](const vanu::test::StreamRequest&) {
        vanu::test::StreamAnswer answer;
        answer.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        answer.body_size = size;
        return answer;
    });
    const std::string address = server.url("/big.bin");

    vanu::download::DownloadRegistry registry;
    QuietPage page;
    vanu::download::DownloadEnvironment environment{
        page, registry, [&] { return vanu::download::resolve_download_dir(folder.path()); }};
    vanu::download::DownloadFileParams params;
    params.url = address;
    params.filename = "big.bin";

    // Warm up: the shared client, the server's block, the page cache's first pages.
    {
        // A separate server and a 1 MiB body, run before rss_before is read, so one-time setup
        // falls outside the measured rounds; its outcome is ignored and its file removed.
        vanu::test::StreamServer warm;
        warm.route("/w", [](const vanu::test::StreamRequest&) {
            vanu::test::StreamAnswer answer;
            answer.body_size = 1 << 20;
            return answer;
        });
        vanu::download::DownloadFileParams small = params;
        small.url = warm.url("/w");
        small.filename = "warm.bin";
        (void)vanu::download::run_download(small, environment);
        fs::remove(folder.path() + "/warm.bin");
    }
    // VmHWM is a high-water mark, so after minus before is how far the rounds raised the peak, not
    // what they still hold.
    const long rss_before = peak_rss_kib();

    double best_ours = 0, best_curl = 0;
    long curl_rss_kib = 0;
    bool all_correct = true;
    for (int round = 0; round < rounds; ++round) {
        auto started = Clock::now();
        auto outcome = vanu::download::run_download(params, environment);
        auto took = Clock::now() - started;
        if (!outcome) {
            std::fprintf(stderr, "download failed: %s\n", outcome.error().c_str());
            return 1;
        }
        double ours = mib_per_second(size, took);
        // Once one round fails the check, && skips checking the files of later rounds.
        all_correct = all_correct && file_matches(folder.path() + "/big.bin", size);
        fs::remove(folder.path() + "/big.bin");

        const std::string curl_out = folder.path() + "/curl.bin";
        started = Clock::now();
        // Timing includes curl's fork and exec. If exec fails the child exits with 127, which the
        // check below reports as a curl failure.
        pid_t child = ::fork();
        if (child == 0) {
            ::execlp("curl", "curl", "-s", "-o", curl_out.c_str(), address.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        took = Clock::now() - started;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(curl_out) != size) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        double theirs = mib_per_second(size, took);
        // Keeps curl's highest peak over all rounds.
        curl_rss_kib = std::max(curl_rss_kib, usage.ru_maxrss);
        fs::remove(curl_out);

        std::printf("round %d: download task %.0f MiB/s, curl -o %.0f MiB/s\n", round + 1, ours, theirs);
        // Each client is scored by its fastest round, not an average.
        best_ours = std::max(best_ours, ours);
        best_curl = std::max(best_curl, theirs);
    }
    const long rss_after = peak_rss_kib();

    std::printf("body: %llu MiB from %s\n", static_cast<unsigned long long>(mib), address.c_str());
    std::printf("download task: %.0f MiB/s (best of %d)\n", best_ours, rounds);
    std::printf("curl -o:       %.0f MiB/s (best of %d)\n", best_curl, rounds);
    std::printf("ratio:         %.2fx curl (goal >= 0.90x)\n", best_ours / best_curl);
    std::printf(
        "peak RSS of this process (server included): %.1f MiB before the downloads, %.1f MiB after (+%.1f MiB)\n",
        static_cast<double>(rss_before) / 1024.0, static_cast<double>(rss_after) / 1024.0,
        static_cast<double>(rss_after - rss_before) / 1024.0);
    std::printf("peak RSS of curl: %.1f MiB\n", static_cast<double>(curl_rss_kib) / 1024.0);
    std::printf("saved bytes match the served body: %s\n", all_correct ? "yes" : "NO");
    return all_correct ? 0 : 1;
}
