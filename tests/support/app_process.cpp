/*
 * Starts the application under test as a child process and lets tests inspect it. The constructor
 * writes the documents the launcher reads into a new folder under the home. start() forks and
 * execs the launcher with that folder, an environment rooted at the home, and the child's output
 * sent to a file there. The child leads its own process group, so wait_exit and kill_now can reach
 * the web processes it spawns. Window queries go through xdotool and web_processes reads the ps
 * table, while free helpers build configurations, run shell commands and poll conditions.
 */
#include "app_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vanu::test {

// Returns a complete configuration with one window entry. window is merged into that entry and top
// into the whole document by JSON merge patch: a key set to null is removed, non-object arguments
// are ignored, and a top-level "windows" replaces the entry array whole.
nlohmann::json test_config(const std::string& url, const nlohmann::json& window, const nlohmann::json& top) {
    nlohmann::json entry = {
        {"url", url},
        {"url_type", "web"},
        {"hide_title_bar", false},
        {"fullscreen", false},
        {"width", 800},
        {"height", 600},
        {"resizable", true},
        {"always_on_top", false},
        {"dark_mode", false},
        {"activation_shortcut", ""},
        {"disabled_web_shortcuts", false},
        {"hide_on_close", false},
        {"incognito", false},
        {"enable_wasm", false},
        {"maximize", false},
        {"start_to_tray", false},
        {"restore_last_url", false},
        {"title", "Vanu test"},
    };
    if (window.is_object()) entry.merge_patch(window);
    nlohmann::json document = {
        {"windows", nlohmann::json::array({entry})},
        {"user_agent",
         {{"macos", "VanuTest/macos"},
          {"linux", "Mozilla/5.0 (X11; Linux x86_64) VanuTest/linux"},
          {"windows", "VanuTest/windows"}}},
        {"system_tray", {{"macos", false}, {"linux", false}, {"windows", false}}},
        {"system_tray_path", ""},
        {"proxy_url", ""},
    };
    if (top.is_object()) document.merge_patch(top);
    return document;
}

// Runs the command through the shell and returns all of its standard output. A failed popen gives
// an empty string, and the exit status is discarded.
std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The condition is checked before the deadline, so one that is already true returns at once even
// with a zero limit. After a 50 ms sleep it is checked again, including once after the sleep that
// crosses the deadline.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A missing or unreadable file reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::error_code ignored;
    // Parent folders are created first and their errors are ignored, so a failure shows only as a
    // file that was not written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Any existing path counts, folders included. stat follows links, so a dangling link counts as
// missing.
bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Without a given home, the object creates own_home_ and uses its path. Passing the same home to
// several objects makes their launches share one runtime folder.
AppProcess::AppProcess(const nlohmann::json& config, std::optional<std::string> home) : config_(config) {
    if (home) {
        home_ = *home;
    } else {
        own_home_.emplace();
        home_ = own_home_->path();
    }
    // The pid and a counter shared by every instance keep each object's document folder apart,
    // even within one home: for example documents-4242-1, then documents-4242-2.
    static int counter = 0;
    config_folder_ = home_ + "/documents-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    stderr_path_ = config_folder_ + "/stderr.txt";
    write_file(config_folder_ + "/vanu.json", config_.dump(2));
    // The other three documents are copied from the source tree, so only vanu.json varies per
    // object. set_document can overwrite any of them, which takes effect at the next start().
    write_file(config_folder_ + "/framework.json", read_file(std::string(VANU_SOURCE_DIR) + "/config/framework.json"));
    write_file(config_folder_ + "/capabilities/vanu-capability.json",
               read_file(std::string(VANU_SOURCE_DIR) + "/config/capabilities/vanu-capability.json"));
    write_file(config_folder_ + "/icons/icon.png", read_file(std::string(VANU_SOURCE_DIR) + "/config/icons/icon.png"));
}

// Kills the child only if it was started and has not yet been reaped.
AppProcess::~AppProcess() {
    if (pid_ > 0 && !status_) kill_now();
}

void AppProcess::set_document(const std::string& relative_path, const std::string& content) {
    write_file(config_folder_ + "/" + relative_path, content);
}

void AppProcess::set_runtime_members(const nlohmann::json& members) {
    set_document("runtime-members.json", members.dump());
}

void AppProcess::start(const std::vector<std::string>& extra_env) {
    std::vector<std::string> env = {
        "HOME=" + home_,
        "XDG_DATA_HOME=" + home_ + "/.local/share",
        "XDG_CONFIG_HOME=" + home_ + "/.config",
        "XDG_CACHE_HOME=" + home_ + "/.cache",
        // Each home has its own runtime folder, so programs in different homes never meet through
        // the single-instance socket; launches sharing a home do.
        "XDG_RUNTIME_DIR=" + home_ + "/runtime",
        "LANG=C.UTF-8",
        "NO_AT_BRIDGE=1",
        "GTK_A11Y=none",
    };
    // The runtime folder must exist before the child uses it. When it already exists, mkdir fails
    // and that failure is ignored.
    mkdir((home_ + "/runtime").c_str(), 0700);
    // Only these four variables pass from the test's environment, so the child sees the display,
    // the session bus and PATH, but nothing else from the caller.
    for (const char* pass : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "WAYLAND_DISPLAY"}) {
        if (const char* value = std::getenv(pass)) env.push_back(std::string(pass) + "=" + value);
    }
    // An extra entry replaces the entry with the same name or is appended: LANG=de_DE.UTF-8
    // overwrites LANG=C.UTF-8. An entry without '=' uses its whole text as the name.
    for (const auto& e : extra_env) {
        std::string name = e.substr(0, e.find('='));
        for (auto& existing : env)
            if (existing.rfind(name + "=", 0) == 0) existing = e;
        bool present = false;
        for (auto& existing : env) present = present || existing == e;
        if (!present) env.push_back(e);
    }
    // Clearing the old status makes a restarted object count as running, so wait_exit waits for
    // the new child.
    status_.reset();
    pid_ = fork();
    if (pid_ == 0) {
        // Both stdout and stderr append to stderr.txt, so the file keeps output from earlier
        // starts of this object.
        int fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            dup2(fd, 1);
        }
        // The child leads a new process group, so kill(-pid_) reaches it and everything it spawns.
        setpgid(0, 0);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // execve takes char*, so mutable buffers are passed. If exec fails, _exit(127) leaves the
        // forked copy without running destructors or test code.
        std::string launcher = executable_;
        char* argv[] = {launcher.data(), config_folder_.data(), nullptr};
        execve(launcher.c_str(), argv, envp.data());
        _exit(127);
    }
}

std::string AppProcess::data_dir() const { return home_ + "/.local/share/" + identifier(); }
std::string AppProcess::config_dir() const { return home_ + "/.config/" + identifier(); }

// Once the child is reaped, the cached status is returned, because waitpid cannot report a reaped
// pid twice. Death by a signal records -1. The loop polls every 20 ms, and a zero limit makes a
// single non-blocking check.
std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // The web processes of a killed program go with it.
            ::kill(-pid_, SIGKILL);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// This is a zero-limit wait, so asking may reap the child and record its status.
bool AppProcess::running() { return pid_ > 0 && !wait_exit(std::chrono::milliseconds(0)); }

// Signals the group first to take the web processes, then the child directly, then reaps it for up
// to 5 seconds.
void AppProcess::kill_now() {
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(5));
}

std::string AppProcess::stderr_text() const { return read_file(stderr_path_); }

// Returns the ids of visible X windows that xdotool matches to the child's pid, one per output
// line.
std::vector<std::string> AppProcess::visible_windows() const {
    std::vector<std::string> ids;
    std::istringstream out(run_command("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null"));
    std::string line;
    while (std::getline(out, line))
        if (!line.empty()) ids.push_back(line);
    return ids;
}

bool AppProcess::wait_visible(std::chrono::milliseconds limit) {
    return wait_until([&] { return !visible_windows().empty(); }, limit);
}

bool AppProcess::wait_hidden(std::chrono::milliseconds limit) {
    return wait_until([&] { return visible_windows().empty(); }, limit);
}

// Reads the first visible window's geometry from xdotool's KEY=value lines. A missing key leaves
// that field at WindowGeometry's default, and atoi reads a non-number as 0.
std::optional<WindowGeometry> AppProcess::geometry() const {
    auto windows = visible_windows();
    if (windows.empty()) return std::nullopt;
    std::string out = run_command("xdotool getwindowgeometry --shell " + windows.front() + " 2>/dev/null");
    WindowGeometry g;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

// Builds a pid-to-parent table from ps, then widens family from pid_ one generation at a time. For
// example, pid_ 100 with child 110 and grandchild 120 gives family 100, 110, 120. Only members
// whose command line contains WebKitWebProcess are returned.
std::vector<int> AppProcess::web_processes() const {
    // Every descendant, since a sandbox may stand between us and the web processes.
    struct Entry {
        int pid, parent;
        std::string args;
    };
    std::vector<Entry> table;
    std::istringstream lines(run_command("ps -e -o pid=,ppid=,args="));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Entry e;
        fields >> e.pid >> e.parent;
        // args keeps its leading space, which is harmless because it is only searched for a
        // substring.
        std::getline(fields, e.args);
        table.push_back(e);
    }
    std::vector<int> family{pid_};
    // The loop indexes rather than iterating, because push_back can reallocate family while it is
    // being walked.
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const Entry& e : table)
            if (e.parent == family[i]) family.push_back(e.pid);
    std::vector<int> out;
    for (const Entry& e : table)
        if (e.args.find("WebKitWebProcess") != std::string::npos &&
            std::find(family.begin(), family.end(), e.pid) != family.end())
            out.push_back(e.pid);
    return out;
}
}  // namespace vanu::test
