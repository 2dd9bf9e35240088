// Fake desktop services on the tests' private session bus: a notification server, a file manager
// and a listener for launcher badge updates, served from their own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bus_service.h"

namespace vanu::test {

// The pixels of an "image-data" hint, as servers read them.
struct NotifyImage {
    int width = 0, height = 0, rowstride = 0;
    bool has_alpha = false;
    int bits_per_sample = 0, channels = 0;
    std::vector<std::uint8_t> data;
};

// One Notify call as the server received it.
struct NotifyCall {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;          // key, label, key, label...
    std::map<std::string, std::string> hints;  // string hints as they are; others in GVariant text form
    std::optional<NotifyImage> image_data;     // the "image-data" hint, read
    std::int32_t expire_timeout = 0;
    std::uint32_t id = 0;  // the id the server answered (or will answer)
    bool has_action(const std::string& key) const;
};

struct ShowItemsCall {
    std::vector<std::string> uris;
    std::string startup_id;
};

// One com.canonical.Unity.LauncherEntry Update signal; absent properties stay empty.
struct LauncherUpdate {
    std::string app_uri;
    std::optional<std::int64_t> count;
    std::optional<bool> count_visible;
    std::optional<bool> urgent;
};

struct FakeDbusOptions {
    bool notifications = true;         // own org.freedesktop.Notifications
    bool body_markup = false;          // list "body-markup" among the capabilities
    bool hold_notify_replies = false;  // answer Notify only on release_notify_replies()
    bool file_manager = true;          // own org.freedesktop.FileManager1
};

// Connects to the session bus of DBUS_SESSION_BUS_ADDRESS with a connection of its own (so it is a
// separate peer even to code in this process), owns the chosen names and listens for badge
// updates before the constructor returns. The app under test may run in this process or another.
class FakeDbusServices {
public:
    explicit FakeDbusServices(FakeDbusOptions options = {});
    ~FakeDbusServices();
    FakeDbusServices(const FakeDbusServices&) = delete;
    FakeDbusServices& operator=(const FakeDbusServices&) = delete;

    std::vector<NotifyCall> notify_calls() const;
    std::vector<std::uint32_t> close_calls() const;  // ids passed to CloseNotification
    std::set<std::uint32_t> open_notifications() const;
    std::vector<ShowItemsCall> show_items_calls() const;
    std::vector<LauncherUpdate> launcher_updates() const;

    // Answers the Notify calls held back so far (with hold_notify_replies).
    void release_notify_replies();
    // Signals as a server sends them when the user acts; broadcast, like most servers do.
    void emit_action_invoked(std::uint32_t id, const std::string& action_key);
    void emit_notification_closed(std::uint32_t id, std::uint32_t reason);

    // Blocks until `done` holds (checked whenever the fakes record something) or the time is up.
    // For an app in another process; in-process apps need pump_until (main_loop.h).
    // Generous: the bound only matters when a test fails, and the sanitizer build on a busy machine
    // can take seconds to reach the bus.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    struct Shared;  // opaque; shared with the service thread

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<BusServiceThread> bus_;
};

}  // namespace vanu::test
