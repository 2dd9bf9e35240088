// The launcher (dock) badge, published as com.canonical.Unity.LauncherEntry signals.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace vanu::platform {

// The badge of our launcher entry, application://<desktop entry>.desktop.
//
// The LauncherEntry protocol shows numbers only: a label of digits shows as that count; any
// other text hides the count and marks the entry urgent instead; no label hides the badge. The
// label asked for is kept so that it can be read back. Main thread: the bus connection is made
// without waiting for it, and the label goes out once it is there.
class LauncherBadge {
public:
    // `desktop_entry` is our desktop file id without ".desktop".
    explicit LauncherBadge(const std::string& desktop_entry);
    ~LauncherBadge();
    LauncherBadge(const LauncherBadge&) = delete;
    LauncherBadge& operator=(const LauncherBadge&) = delete;

    // Shows the label (none or "" removes the badge). The label is kept even when no session bus
    // can carry it; the error is then the bus's text (known from the second call on).
    Result<void> set_badge_label(const std::optional<std::string>& label);
    std::optional<std::string> badge_label() const;

    const std::string& app_uri() const { return app_uri_; }

private:
    void send_label();

    mutable std::mutex mutex_;
    std::string app_uri_;
    std::string object_path_;
    std::optional<std::string> label_;
    // Held so that the bus connection outlives the signals queued on it.
    GDBusConnection* connection_ = nullptr;
    bool connecting_ = false;
    std::string bus_error_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vanu::platform
