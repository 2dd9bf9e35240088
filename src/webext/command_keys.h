// The manifest's keyboard commands: each command's name, description and the key suggested for
// this platform, read with the browsers' rules and their error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace vanu::webext {

struct CommandKey {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    // "A".."Z", "0".."9", "Comma", "Period", "Home", "End", "PageUp", "PageDown", "Space",
    // "Insert", "Delete", "Up", "Down", "Left", "Right", or a media key ("MediaPlayPause"...).
    std::string key;

    // As browsers print it: "Ctrl+Shift+Y".
    std::string text() const;
    bool is_media() const { return key.rfind("Media", 0) == 0; }
    bool operator==(const CommandKey&) const = default;
};

struct ManifestCommand {
    std::string name;
    std::string description;
    std::optional<CommandKey> key;  // none: listed, bound to nothing
};

// Reads a "suggested_key" text for `platform` ("linux", "mac", "windows", "chromeos", "default"):
// modifiers Ctrl, Alt and Shift (Command and MacCtrl on mac, Search on chromeos) joined by "+" to
// one key; Ctrl or Alt but not both; media keys alone. The error is the bare reason.
Result<CommandKey> parse_command_key(std::string_view text, std::string_view platform);

// The manifest's "commands", in the order browsers read them, keys chosen for `platform` (else
// "default"). A malformed entry refuses the whole manifest with the browsers' text.
Result<std::vector<ManifestCommand>> read_commands(const nlohmann::json& manifest, std::string_view platform = "linux");

// Commands that show the extension's popup rather than tell its scripts.
bool is_action_command(std::string_view name);

}  // namespace vanu::webext
