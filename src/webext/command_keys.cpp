/*
 * Validates the "commands" entry of an extension manifest and parses shortcut strings such as
 * "Ctrl+Shift+Y" into CommandKey values. read_commands walks each command, checks its description,
 * and parses every suggested_key entry through parse_command_key, so an invalid key fails even on
 * another platform. It keeps the running platform's key, falling back to "default" only when that
 * platform has no entry of its own. CommandKey::text writes a key back in a fixed Ctrl, Alt, Shift
 * order.
 */
#include "webext/command_keys.h"

#include <array>

namespace vanu::webext {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 13> named_keys = {
    "Comma", "Period", "Home", "End", "PageUp", "PageDown", "Space", "Insert", "Delete", "Up", "Down", "Left", "Right"};
constexpr std::array<std::string_view, 4> media_keys = {"MediaNextTrack", "MediaPlayPause", "MediaPrevTrack",
                                                        "MediaStop"};
constexpr std::array<std::string_view, 5> platforms = {"default", "chromeos", "linux", "mac", "windows"};
constexpr std::size_t max_suggested_keys = 4;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view text) {
    for (std::string_view each : list)
        if (each == text) return true;
    return false;
}

// A single character must be an uppercase letter or a digit, so "a" is rejected while "A" and "7"
// pass.
bool plain_key(std::string_view token) {
    if (token.size() == 1) return (token[0] >= 'A' && token[0] <= 'Z') || (token[0] >= '0' && token[0] <= '9');
    return listed(named_keys, token);
}

}  // namespace

// The order is fixed whatever the input order was: "Shift+Alt+P" is written back as "Alt+Shift+P".
std::string CommandKey::text() const {
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    return out + key;
}

bool is_action_command(std::string_view name) {
    return name == "_execute_action" || name == "_execute_browser_action" || name == "_execute_page_action";
}

Result<CommandKey> parse_command_key(std::string_view text, std::string_view platform) {
    CommandKey out;
    bool has_key = false;
    std::size_t start = 0;
    // The loop condition lets a trailing '+' or empty text yield an empty token, which fails as an
    // unknown key; "Ctrl+" gives "unknown key ''".
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view token = text.substr(start, end - start);
        start = end + 1;
        // Any token after the key fails, so "Ctrl+A+B" is refused at "B".
        if (has_key) return fail("a key must come last");
        // On a Mac, Command takes the place of Ctrl and MacCtrl is the Control key itself.
        bool* modifier = nullptr;
        if (token == "Ctrl" || (platform == "mac" && (token == "Command" || token == "MacCtrl"))) {
            modifier = &out.ctrl;
        } else if (token == "Alt") {
            modifier = &out.alt;
        } else if (token == "Shift") {
            modifier = &out.shift;
        } else if (platform == "chromeos" && token == "Search") {
            continue;
        }
        if (modifier) {
            if (*modifier) return fail("a modifier is repeated");
            *modifier = true;
            continue;
        }
        if (plain_key(token) || listed(media_keys, token)) {
            out.key = std::string(token);
            has_key = true;
            continue;
        }
        return fail("unknown key '" + std::string(token) + "'");
    }
    if (!has_key) return fail("no key");
    // A media key must stand alone; "Ctrl+MediaStop" fails.
    if (out.is_media()) {
        if (out.ctrl || out.alt || out.shift) return fail("media keys take no modifier");
        return out;
    }
    if (!out.ctrl && !out.alt) return fail("Ctrl or Alt is required");
    // Ctrl+Alt is AltGr on many keyboards.
    if (out.ctrl && out.alt) return fail("Ctrl and Alt together are not allowed");
    return out;
}

Result<std::vector<ManifestCommand>> read_commands(const json& manifest, std::string_view platform) {
    std::vector<ManifestCommand> out;
    auto found = manifest.find("commands");
    // A manifest without "commands" yields an empty list rather than an error.
    if (found == manifest.end()) return out;
    if (!found->is_object()) return fail("Invalid value for 'commands'.");
    std::size_t index = 0;
    std::size_t suggested = 0;
    for (const auto& [name, entry] : found->items()) {
        ++index;
        const std::string where = "commands[" + std::to_string(index) + "]";
        if (!entry.is_object()) return fail("Invalid value for '" + where + "'.");
        ManifestCommand command;
        command.name = name;
        auto description = entry.find("description");
        if (description != entry.end() && description->is_string()) {
            command.description = description->get<std::string>();
        } else if (description != entry.end() || !is_action_command(name)) {
            // The popup commands are described by the action itself.
            return fail("Invalid value for '" + where + ".description'.");
        }
        auto suggested_key = entry.find("suggested_key");
        if (suggested_key != entry.end()) {
            // A plain string is shorthand for a key that applies to the "default" platform only.
            json keys = suggested_key->is_string() ? json{{"default", *suggested_key}} : *suggested_key;
            if (!keys.is_object()) return fail("Invalid value for '" + where + ".suggested_key'.");
            for (const auto& [each, value] : keys.items()) {
                if (!listed(platforms, each))
                    return fail(std::string("Unknown platform for 'command' (")
                                    .append(name)
                                    .append("): ")
                                    .append(each)
                                    .append(". Valid values are: 'windows', 'mac' 'chromeos', 'linux' and 'default'."));
                // The written text appears in error messages; non-string values are shown as their
                // JSON.
                std::string written = value.is_string() ? value.get<std::string>() : value.dump();
                auto key =
                    value.is_string() ? parse_command_key(written, each) : Result<CommandKey>(fail("not a text"));
                if (!key) {
                    std::string text = "Invalid value for '" + where;
                    return fail(text.append(".").append(each).append("': ").append(written).append("."));
                }
                // On "linux" with {"default": "Ctrl+A", "linux": "Alt+B"}, the key is Alt+B.
                // Without a "linux" entry it would be Ctrl+A.
                if (each == platform || (each == "default" && !keys.contains(std::string(platform))))
                    command.key = *key;
            }
            // Counts only commands that got a key for this platform; the fifth such command fails.
            if (command.key && ++suggested > max_suggested_keys)
                return fail("Too many shortcuts specified for 'commands': The maximum is 4.");
        }
        out.push_back(std::move(command));
    }
    return out;
}

}  // namespace vanu::webext
