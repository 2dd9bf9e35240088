// A freedesktop status-notifier item and its com.canonical.dbusmenu menu, spoken over GDBus: the
// item registers with org.kde.StatusNotifierWatcher whenever a watcher is on the bus, and counts as
// shown only while that watcher reports a host that draws items.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray/tray.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace vanu::platform {

class StatusNotifierItem {
public:
    struct Callbacks {
        std::function<void(const std::string& item_id)> on_menu_event;
        std::function<void(const TrayIconEvent&)> on_icon_event;
        // The host asked the item to show its menu itself, at that screen point.
        std::function<void(int x, int y)> on_context_menu;
        // True once a watcher accepted the item and has a host to show it; false when the watcher
        // or its last host went away.
        std::function<void(bool hosted)> on_hosted_changed;
    };

    // Connects to the session bus without waiting for it, then exports the item and its menu there
    // and starts watching for a watcher. A bus that cannot be reached or objects that cannot be
    // exported leave the item unhosted, with a diagnostic.
    static Result<std::unique_ptr<StatusNotifierItem>> create(const std::string& id, const std::string& title,
                                                              const std::optional<Image>& icon, const TrayMenu& menu,
                                                              Callbacks callbacks);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    bool hosted() const { return registered_ && host_registered_; }

private:
    StatusNotifierItem() = default;
    void connected(GDBusConnection* connection);
    void name_owned();
    void register_with_watcher();
    void read_host_registered();
    // Sets one of the two conditions and tells the callback when their conjunction changed.
    void update(bool& condition, bool value);

    std::string id_;
    std::string title_;
    std::vector<std::pair<int, MenuItem>> entries_;  // dbusmenu ids 1..n
    GVariant* icon_pixmaps_ = nullptr;               // a(iiay), kept floating-free
    Callbacks callbacks_;
    GDBusConnection* connection_ = nullptr;
    std::string bus_name_;
    unsigned item_object_ = 0;
    unsigned menu_object_ = 0;
    unsigned watch_ = 0;
    unsigned host_signals_ = 0;
    unsigned departures_ = 0;
    bool registered_ = false;
    bool host_registered_ = false;
    // Bumped on every (re)registration so a late answer to an older request is ignored.
    unsigned generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    friend struct StatusNotifierCalls;
};

}  // namespace vanu::platform
