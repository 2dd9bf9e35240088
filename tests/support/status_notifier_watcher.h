// A status-notifier watcher of the tests' own on the private session bus, and a client that looks
// at a registered tray item as a desktop's tray host would: its properties, its dbusmenu layout,
// and the clicks a host sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_service.h"

typedef struct _GDBusConnection GDBusConnection;

namespace vanu::test {

struct RegisteredItem {
    std::string bus_name;  // where the item answers
    std::string path;      // its object path
};

// Owns org.kde.StatusNotifierWatcher from its own thread and connection until destroyed; the name
// then leaves the bus, as when a panel quits.
class StatusNotifierWatcher {
public:
    StatusNotifierWatcher();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    std::vector<RegisteredItem> items() const;
    std::optional<RegisteredItem> wait_for_item(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    BusServiceThread bus_;
};

struct IconPixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;  // network byte order
};

struct MenuEntry {
    int id = 0;
    std::string label;
    bool enabled = false;
};

// Calls on a registered item over a connection of its own (synchronous calls).
class TrayHost {
public:
    explicit TrayHost(RegisteredItem item);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    std::string string_property(const std::string& name) const;
    std::string menu_path() const;
    std::vector<IconPixmap> icon() const;
    std::vector<MenuEntry> menu() const;
    // Empty when the call went through, else the error text.
    std::string click(const std::string& label) const;
    std::string activate() const;
    std::string scroll() const;
    std::string call_item(const std::string& method, int x, int y) const;

private:
    RegisteredItem item_;
    GDBusConnection* connection_ = nullptr;
};

}  // namespace vanu::test
