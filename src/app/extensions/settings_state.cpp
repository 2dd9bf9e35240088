/*
 * Holds the pure rules of the settings pages. choose_settings_stage picks a page's starting stage
 * from the preset id and the extension's notes. decide_settings_action reads a state answer, moves
 * the page's stage and names the action to take. The JSON ids of presets and snapshots are read
 * through the bounded parser, and state answers are split on Unicode white space.
 */
#include "app/extensions/settings_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/json_bounded.h"
#include "util/unicode_space.h"

namespace vanu::extensions {
namespace {

bool holds(const std::vector<std::string>& notes, const std::string& id) {
    return std::find(notes.begin(), notes.end(), id) != notes.end();
}

// The member "id" of a JSON object text, when it is a string.
std::optional<std::string> string_id(std::string_view json_text) {
    // Anything that does not come back as an object gives none.
    auto json = vanu::json::parse_bounded_or_discarded(json_text);
    if (!json.is_object()) return std::nullopt;
    auto id = json.find("id");
    if (id == json.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

}  // namespace

std::string settings_page_path(SettingsStage stage) {
    return stage == SettingsStage::apply ? "vanu-settings.html#apply" : "vanu-settings.html";
}

std::optional<std::string> preset_settings_id(std::string_view json_text) {
    auto id = string_id(json_text);
    // An empty preset id counts as no preset at all.
    if (!id || id->empty()) return std::nullopt;
    return id;
}

SettingsStart choose_settings_stage(const std::optional<std::string>& preset_id, bool ephemeral,
                                    const std::vector<std::string>& applied, const std::vector<std::string>& seen) {
    // With no preset, a normal host watches the page and an ephemeral one gets no page.
    if (!preset_id) return {ephemeral ? std::nullopt : std::optional(SettingsStage::watch), false};
    // An ephemeral host applies the preset every time, since it keeps no notes; a preset already
    // noted as applied is only watched.
    if (ephemeral || holds(applied, *preset_id))
        return {ephemeral ? SettingsStage::apply : SettingsStage::watch, false};
    // Settings kept on this machine under the preset's id came from it: it was applied here.
    if (holds(seen, *preset_id)) return {SettingsStage::watch, true};
    // A preset found in neither note is applied.
    return {SettingsStage::apply, false};
}

SettingsDecision decide_settings_action(SettingsPage& page, std::string_view answer) {
    std::vector<std::string> words = split_at_unicode_white_space(answer);
    // Fewer than two words decides nothing; the state query gives "" when the page has no
    // vanuSettings.
    if (words.size() < 2) return {};
    const std::string& state = words[0];
    // The state query joins state, version and id: "written 2 abc" gives the state "written" and
    // the id "abc", while "written 2" gives the id "".
    std::string id = words.size() > 2 ? words[2] : std::string();

    switch (page.stage) {
        case SettingsStage::apply:
            if (state == "written") {
                page.stage = SettingsStage::done;
                SettingsDecision decision{SettingsAction::restart, std::nullopt};
                // An ephemeral page notes nothing, so note_id stays unset.
                if (!page.ephemeral) decision.note_id = id;
                return decision;
            }
            if (state == "failed") {
                // A failed apply closes an ephemeral page; any other page returns to watch and is
                // reloaded.
                page.stage = page.ephemeral ? SettingsStage::done : SettingsStage::watch;
                return {page.ephemeral ? SettingsAction::close : SettingsAction::reload, std::nullopt};
            }
            return {};
        case SettingsStage::done: return {};
        case SettingsStage::watch:
            // A snapshot is asked for only when the reported id is non-empty and differs from the
            // last one kept.
            if (state == "ready" && !page.ephemeral && !id.empty() && id != page.snapshot_id)
                return {SettingsAction::snapshot, std::nullopt};
            return {};
    }
    // Reached only for a stage value outside the enum.
    return {};
}

std::optional<std::string> snapshot_settings_id(std::string_view answer) { return string_id(answer); }

}  // namespace vanu::extensions
