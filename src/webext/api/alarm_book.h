// The alarms of every loaded extension: armed GLib timers by extension and name, read from the
// data folder when an extension loads and written back after each change.
#pragma once

#include <glib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "webext/api/extension_apis.h"
#include "webext/controller.h"

namespace vanu::webext {

struct AlarmBook : public ControllerObserver, public std::enable_shared_from_this<AlarmBook> {
    struct Alarm {
        std::string name;
        double scheduled = 0;          // milliseconds since the epoch
        std::optional<double> period;  // minutes
        guint source = 0;              // the armed timer
    };

    explicit AlarmBook(ExtensionApis::State* owner) : state(owner) {}
    ~AlarmBook() override;
    AlarmBook(const AlarmBook&) = delete;
    AlarmBook& operator=(const AlarmBook&) = delete;

    void arm(const std::string& context_id, Alarm& alarm);
    void ring(const std::string& context_id, const std::string& name);
    void save(const std::string& context_id);
    // "" for a controller that keeps nothing.
    std::string file_for(const std::string& context_id) const;

    void context_loaded(Context& context) override;
    void context_unloaded(Context& context) override;

    ExtensionApis::State* state;
    std::map<std::string, std::map<std::string, Alarm>> by_context;
};

}  // namespace vanu::webext
