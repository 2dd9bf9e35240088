// What an extension settings page is doing and what its answers lead to: the pure rules, no web
// views and no files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanu::extensions {

// apply: loaded with "#apply", expected to write the preset settings; done: nothing more expected;
// watch: loaded without the fragment, reporting its current settings.
enum class SettingsStage { apply, done, watch };

enum class SettingsAction { none, snapshot, reload, close, restart };

// One running settings page.
struct SettingsPage {
    std::string name;         // the extension id; names its note and snapshot files
    std::string snapshot_id;  // id of the last snapshot kept, "" at start
    bool ephemeral = false;   // an incognito host: notes and keeps nothing
    SettingsStage stage = SettingsStage::watch;
};

// The scripts evaluated in a settings page, and the reloads of the application's own windows (by
// whether the window's page is still loading).
inline constexpr std::string_view settings_state_query =
    "window.vanuSettings ? [vanuSettings.state, vanuSettings.version, vanuSettings.id].join(' ') : ''";
inline constexpr std::string_view settings_snapshot_query = "window.vanuSettings ? vanuSettings.snapshot : ''";
inline constexpr std::string_view settings_restart_script = "window.vanuSettings && vanuSettings.restart(); 0";
inline constexpr std::string_view reload_when_loaded_script =
    "(() => { if (location.protocol === 'about:') return; const again = () => location.reload(); if "
    "(document.readyState === 'complete') again(); else addEventListener('load', again, { once: true }); })();";
inline constexpr std::string_view reload_while_loading_script =
    "(() => { if (location.protocol === 'about:') return; if (document.readyState === 'complete') return; "
    "addEventListener('load', () => location.reload(), { once: true }); })();";

// The page address to load: "vanu-settings.html", with "#apply" in the apply stage.
std::string settings_page_path(SettingsStage stage);

// The preset id of "vanu-settings.json": its member "id" when that is a non-empty string.
std::optional<std::string> preset_settings_id(std::string_view json_text);

// How a page starts. `applied` and `seen` are the extension's notes.
struct SettingsStart {
    std::optional<SettingsStage> stage;  // none: the extension gets no settings page
    bool note_applied = false;           // the preset id counts as applied: note it so
};
SettingsStart choose_settings_stage(const std::optional<std::string>& preset_id, bool ephemeral,
                                    const std::vector<std::string>& applied, const std::vector<std::string>& seen);

// What an answer of the state query leads to. The page's stage moves on as decided; the id to note
// as seen, then applied, comes back in `note_id`.
struct SettingsDecision {
    SettingsAction action = SettingsAction::none;
    std::optional<std::string> note_id;
};
SettingsDecision decide_settings_action(SettingsPage& page, std::string_view answer);

// Whether a snapshot query's answer may be kept: JSON whose member "id" is a string (possibly
// empty). Gives that id.
std::optional<std::string> snapshot_settings_id(std::string_view answer);

}  // namespace vanu::extensions
