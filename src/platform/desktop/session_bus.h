#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace vanu::platform {

// Asks for the session bus without waiting on it. `done` runs later on the main thread with the
// connection (a reference the caller owns from then on), or with nullptr and the error's text. Once
// `alive` is false the answer is dropped, so an owner destroyed meanwhile is never called.
void get_session_bus(std::shared_ptr<bool> alive, std::function<void(GDBusConnection*, const std::string&)> done);

}  // namespace vanu::platform
