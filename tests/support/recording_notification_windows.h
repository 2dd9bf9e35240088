// Window operations for notification click routing that record what they were asked to do.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/notification/click_routing.h"

namespace vanu::test {

// Test double: window presence comes from the fixed set given at construction, and each other
// operation only appends a line to `calls`, in order.
class RecordingWindows : public notification::NotificationWindowOps {
public:
    explicit RecordingWindows(std::set<std::string> open) : open_(std::move(open)) {}
    // One entry per call, e.g. "focus main" or "script main <script>", ready to compare against an
    // expected vector.
    std::vector<std::string> calls;

    bool has_window(const std::string& label) override { return open_.count(label) > 0; }
    void window_unminimize(const std::string& label) override { calls.push_back("unminimize " + label); }
    void window_show(const std::string& label) override { calls.push_back("show " + label); }
    void window_focus(const std::string& label) override { calls.push_back("focus " + label); }
    void run_script_in_page(const std::string& label, const std::string& script) override {
        calls.push_back("script " + label + " " + script);
    }

private:
    std::set<std::string> open_;
};

}  // namespace vanu::test
