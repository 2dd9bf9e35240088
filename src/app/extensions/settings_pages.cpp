/*
 * Runs each extension's hidden settings page through the stages decided in settings_state.
 * start_settings opens the pages once, and start_polling repeats poll_settings every
 * settings_poll_interval. Each poll asks every page for its state, and settings_answered turns the
 * answer into a snapshot, a reload, a close or a restart. Every callback runs later through
 * host_.after or evaluate and looks the page up again by id, since it may have been removed
 * meanwhile. Removing the last page clears polling_, which ends the poll chain.
 */
#include "app/extensions/settings_pages.h"

#include <filesystem>
#include <utility>

#include "util/diagnose.h"
#include "util/text_file.h"
#include "util/url.h"

namespace vanu::extensions {
namespace {

bool is_regular_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::optional<std::string> read_preset_id(const std::string& folder) {
    auto text = read_text_file((std::filesystem::path(folder) / "vanu-settings.json").string());
    if (!text) return std::nullopt;
    return preset_settings_id(*text);
}

}  // namespace

// "vanu" and "vanu-2" are own windows; "vanu-popup-1" and "vanux" are not.
bool is_own_window_label(std::string_view label) {
    if (label == "vanu") return true;
    return label.starts_with("vanu-") && !label.starts_with("vanu-popup-");
}

bool SettingsPages::start_settings() {
    // A missing host or a second call opens nothing and answers false.
    if (!host_.present() || started_) return false;
    started_ = true;
    const bool ephemeral = host_.ephemeral();
    // An ephemeral host gets no folder, so its notes read as empty and note_applied writes
    // nothing.
    const SettingsFolder folder = ephemeral ? SettingsFolder() : host_.notes_folder();
    for (const std::string& id : host_.loaded()) {
        const std::string extension_folder = host_.folder_of(id);
        // Only extensions whose folder holds a vanu-settings.html file get a page.
        if (!is_regular_file((std::filesystem::path(extension_folder) / "vanu-settings.html").string())) continue;
        // None when vanu-settings.json is missing, unreadable or has no non-empty string id.
        std::optional<std::string> preset = read_preset_id(extension_folder);
        SettingsStart start = choose_settings_stage(preset, ephemeral, read_notes(folder, id, applied_kind),
                                                    read_notes(folder, id, seen_kind));
        if (!start.stage) continue;
        // The preset is noted as applied before the view is made, so it counts as applied even
        // when make_view fails below.
        if (start.note_applied) note_applied(folder, id, *preset);
        std::unique_ptr<SettingsView> view = host_.make_view(id);
        if (!view) continue;
        load_settings_page(*view, id, *start.stage);
        // snapshot_id starts as "", so the first "ready" answer with a non-empty id leads to a
        // snapshot.
        pages_.insert_or_assign(id, Running{std::move(view), SettingsPage{id, "", ephemeral, *start.stage}});
    }
    return !pages_.empty();
}

void SettingsPages::load_settings_page(SettingsView& view, const std::string& id, SettingsStage stage) {
    // The stage's page path is resolved against the extension's base address; if any step fails,
    // the view is left as it was.
    auto base = host_.base_url(id);
    if (!base) return;
    auto parsed_base = url::parse_url(*base);
    if (!parsed_base) return;
    auto resolved = url::parse_url(settings_page_path(stage), &*parsed_base);
    if (!resolved) return;
    view.load(resolved->href());
}

void SettingsPages::start_polling() {
    // Each run schedules the next only while polling_ holds, so the chain stops after the poll
    // during which the last page was removed. The lambda captures this, so the pages must outlive
    // every scheduled step.
    host_.after(settings_poll_interval, [this] {
        poll_settings();
        if (polling_) start_polling();
    });
}

void SettingsPages::poll_settings() {
    std::vector<std::string> ids;
    // The ids are copied first, so the loop stays valid even if an answer removes a page while it
    // runs.
    for (const auto& [id, running] : pages_) ids.push_back(id);
    for (const std::string& id : ids) {
        SettingsView* view = settings_webview_of(id);
        if (!view) continue;
        // The id is captured by value; an answer that comes after its page is gone is dropped by
        // settings_answered.
        view->evaluate(settings_state_query, [this, id](const std::string& answer) { settings_answered(id, answer); });
    }
}

void SettingsPages::settings_answered(const std::string& id, std::string_view answer) {
    auto found = pages_.find(id);
    // decide_settings_action may move the page's stage, so the page is found afresh here.
    if (!host_.present() || found == pages_.end()) return;
    SettingsDecision decision = decide_settings_action(found->second.page, answer);
    // Both notes go through note_settings_id, which skips an empty id such as the one from a
    // "written" answer with only two words.
    if (decision.note_id) {
        const SettingsFolder folder = host_.notes_folder();
        note_seen(folder, id, *decision.note_id);
        note_applied(folder, id, *decision.note_id);
    }
    SettingsView* view = settings_webview_of(id);
    if (!view) return;
    switch (decision.action) {
        case SettingsAction::snapshot:
            view->evaluate(settings_snapshot_query,
                           [this, id](const std::string& snapshot) { keep_snapshot(id, snapshot); });
            break;
        // decide_settings_action has already set the stage to watch; the page is loaded again
        // without "#apply".
        case SettingsAction::reload: load_settings_page(*view, id, SettingsStage::watch); break;
        case SettingsAction::close: remove(id); break;
        case SettingsAction::restart:
            view->evaluate(settings_restart_script, [](const std::string&) {});
            // After settings_restart_wait (2000 ms), restart_step moves the page on and reloads
            // the app's windows.
            host_.after(settings_restart_wait, [this, id] { restart_step(id); });
            break;
        case SettingsAction::none: break;
    }
}

void SettingsPages::keep_snapshot(const std::string& id, const std::string& answer) {
    auto found = pages_.find(id);
    if (!host_.present() || found == pages_.end()) return;
    // Only an answer that is a JSON object with a string "id" is kept: '{"id":"s1",...}' gives
    // "s1".
    std::optional<std::string> snapshot_id = snapshot_settings_id(answer);
    if (!snapshot_id) return;
    SettingsPage& page = found->second.page;
    auto path = snapshot_path(host_.notes_folder(), page.name);
    if (!path) return;
    // The whole answer text is stored as <name>.json.
    if (auto written = write_atomically(*path, answer); !written) {
        diagnose("Could not keep the settings of the extension " + page.name + ": " + written.error());
        return;
    }
    note_seen(host_.notes_folder(), page.name, *snapshot_id);
    // snapshot_id moves on only after a successful write, so a failed write is tried again at the
    // next "ready" answer with the same id.
    page.snapshot_id = *snapshot_id;
}

void SettingsPages::settings_restarted(const std::string& id) {
    auto found = pages_.find(id);
    if (found == pages_.end()) return;
    SettingsPage& page = found->second.page;
    // An ephemeral page ends as done and is removed. Any other page returns to watch and is loaded
    // again, unless its base address or view is gone, in which case it is removed.
    page.stage = page.ephemeral ? SettingsStage::done : SettingsStage::watch;
    if (!page.ephemeral && host_.base_url(id) && found->second.view)
        load_settings_page(*found->second.view, id, SettingsStage::watch);
    else
        remove(id);
}

void SettingsPages::restart_step(const std::string& id) {
    settings_restarted(id);
    // The app's windows are reloaded even when the page was just removed.
    host_.reload_own_windows();
}

void SettingsPages::remove(const std::string& id) {
    pages_.erase(id);
    // Clearing polling_ lets the poll chain in start_polling stop.
    if (pages_.empty()) polling_ = false;
}

SettingsView* SettingsPages::settings_webview_of(const std::string& id) const {
    auto found = pages_.find(id);
    return found == pages_.end() ? nullptr : found->second.view.get();
}

const SettingsPage* SettingsPages::page(const std::string& id) const {
    auto found = pages_.find(id);
    return found == pages_.end() ? nullptr : &found->second.page;
}

}  // namespace vanu::extensions
