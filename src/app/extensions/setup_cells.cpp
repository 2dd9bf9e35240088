/*
 * Keeps two process-wide cells, the extension settings folder and the application pointer, behind
 * one mutex. Each setter stores only the first value given, so later calls change nothing.
 */
#include "app/extensions/setup_cells.h"

#include <mutex>

namespace vanu::extensions {
namespace {

std::mutex cells_mutex;
std::optional<std::string> settings_dir;
// Null until set_extensions_app_handle runs, so callers of extensions_app_handle must handle a
// null result.
platform::Application* app_handle = nullptr;

}  // namespace

void set_extension_settings_dir(const std::string& folder) {
    std::lock_guard lock(cells_mutex);
    if (!settings_dir) settings_dir = folder;
}

std::optional<std::string> extension_settings_dir() {
    std::lock_guard lock(cells_mutex);
    return settings_dir;
}

void set_extensions_app_handle(platform::Application& app) {
    std::lock_guard lock(cells_mutex);
    if (!app_handle) app_handle = &app;
}

platform::Application* extensions_app_handle() {
    std::lock_guard lock(cells_mutex);
    return app_handle;
}

}  // namespace vanu::extensions
