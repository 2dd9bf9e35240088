// The framework configuration document: what it holds and its reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace vanu {

// The framework's name as our texts write it ("Failed to parse kiln config", the context thread).
inline constexpr std::string_view kFrameworkName = "Kiln";

struct TrayIconSection {
    std::string id;
    std::string icon_path;
};

struct FrameworkConfig {
    std::optional<std::string> product_name;      // productName
    std::string identifier;                       // identifier (required): names the per-user folders
    std::optional<std::string> version;           // version, a semantic version
    std::optional<std::string> main_binary_name;  // mainBinaryName
    bool public_page_api = false;                 // app.publicPageApi
    nlohmann::json security_headers = nlohmann::json::object();  // app.security.headers
    nlohmann::json csp;                                          // app.security.csp (null: none)
    std::optional<TrayIconSection> tray_icon;                    // app.trayIcon
    std::optional<std::string> frontend_dist;                    // build.frontendDist
    bool bundle_active = false;                                  // bundle.active
    std::vector<std::string> bundle_targets;                     // bundle.targets
    std::vector<std::string> bundle_icons;                       // bundle.icon
};

// Reads the framework configuration. Keys match exactly; unknown keys are skipped; a repeated known
// key, a missing required key and a value of the wrong type are errors. The error text is the
// reader's own; the caller puts "Failed to parse kiln config" before it.
Result<FrameworkConfig> read_framework_config(std::string_view text);

}  // namespace vanu
