// Application-wide state: the window counter with copies of the configuration, and the last download.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/config/config.h"
#include "app/config/framework_config.h"

namespace vanu {

struct MultiWindowState {
    FrameworkConfig framework;
    VanuConfig config;
    std::atomic<std::uint32_t> window_counter{0};

    // The next number for an additional window or a popup: 1 first, shared by both kinds.
    std::uint32_t next_window_number() { return window_counter.fetch_add(1) + 1; }
};

class LastDownload {
public:
    void set(std::string path);
    std::optional<std::string> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> path_;
};

// Stored once by the setup hook; absent before it ran.
void manage_multi_window_state(FrameworkConfig framework, VanuConfig config);
MultiWindowState* multi_window_state();
void manage_last_download();
LastDownload* last_download();

}  // namespace vanu
