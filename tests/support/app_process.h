// Runs the real program (the test launcher) in a temporary home, with a configuration made by the
// test, and looks at its windows from outside as a user's desktop would.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace vanu::test {

// A product configuration for tests: one window on `url`, everything else plain; `window` and
// `top` are merged over the window entry and the document (JSON merge patch).
nlohmann::json test_config(const std::string& url, const nlohmann::json& window = nlohmann::json::object(),
                           const nlohmann::json& top = nlohmann::json::object());

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class AppProcess {
public:
    // A home of its own; `home` may be shared to run the program again over the same files.
    explicit AppProcess(const nlohmann::json& config, std::optional<std::string> home = std::nullopt);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // Writes the documents and starts the program. Extra environment as "NAME=value".
    void start(const std::vector<std::string>& extra_env = {});
    // Replaces a document before start (e.g. a broken framework configuration).
    void set_document(const std::string& relative_path, const std::string& content);
    // The members no document key carries: {"injected_script", "extensions_dir", "runtime_overrides"}.
    void set_runtime_members(const nlohmann::json& members);

    int pid() const { return pid_; }
    const std::string& home() const { return home_; }
    std::string data_dir() const;    // $XDG_DATA_HOME/<identifier>
    std::string config_dir() const;  // $XDG_CONFIG_HOME/<identifier>
    std::string identifier() const { return "app.vanu.quor"; }

    // The exit status, once the program has ended within `limit`; -1 when killed by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    bool running();
    void kill_now();
    std::string stderr_text() const;

    // Top-level windows of this process that are mapped (visible) now.
    std::vector<std::string> visible_windows() const;
    bool wait_visible(std::chrono::milliseconds limit);
    bool wait_hidden(std::chrono::milliseconds limit);
    std::optional<WindowGeometry> geometry() const;  // of the first visible window

    // The web content processes started for this program.
    std::vector<int> web_processes() const;

private:
    nlohmann::json config_;
    std::optional<TempDir> own_home_;
    std::string home_;
    std::string config_folder_;
    std::string stderr_path_;
    int pid_ = -1;
    std::optional<int> status_;
};

// Runs a command line, returning its standard output.
std::string run_command(const std::string& command);
// Polls `condition` every 50 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

}  // namespace vanu::test
