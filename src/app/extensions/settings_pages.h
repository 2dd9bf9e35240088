// The extensions' hidden settings pages: started once every extension has loaded, asked for their
// state every 2 seconds, told to apply preset settings, their snapshots kept, and the app's own
// windows reloaded after a page restarts its extension.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/settings_notes.h"
#include "app/extensions/settings_state.h"

namespace vanu::extensions {

inline constexpr std::chrono::milliseconds settings_poll_interval{2000};
inline constexpr std::chrono::milliseconds settings_restart_wait{2000};

// One hidden 1 by 1 web view running an extension's settings page.
class SettingsView {
public:
    virtual ~SettingsView() = default;
    // Loads the address; an address the view cannot take is left alone.
    virtual void load(const std::string& url) = 0;
    // Evaluates the script; the answer is its value when that is a string, else "" (also on error).
    virtual void evaluate(std::string_view script, std::function<void(std::string)> answer) = 0;
};

// What the settings pages need of the extension host around them.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    // Whether the host exists (it is made for the first window that asks, once).
    virtual bool present() const = 0;
    // An incognito host: nothing is noted or kept.
    virtual bool ephemeral() const = 0;
    // The ids of the extensions that loaded, and where each one's folder is.
    virtual std::vector<std::string> loaded() const = 0;
    virtual std::string folder_of(const std::string& id) const = 0;
    // The base address of the extension's context while it is loaded.
    virtual std::optional<std::string> base_url(const std::string& id) const = 0;
    // A hidden view made from the context's web-view configuration; none without one.
    virtual std::unique_ptr<SettingsView> make_view(const std::string& id) = 0;
    // Where the notes and snapshots go (unset: nowhere).
    virtual SettingsFolder notes_folder() const = 0;
    // Reloads the app's main and additional windows, leaving "about:" pages alone.
    virtual void reload_own_windows() = 0;
    // Runs the step on the main loop after the delay.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> step) = 0;
};

// The running pages of one host (main thread only).
class SettingsPages {
public:
    explicit SettingsPages(SettingsHost& host) : host_(host) {}

    // Opens the pages once; true when at least one runs. Later calls answer false.
    bool start_settings();
    // Polls every 2 seconds while `settings_polling` holds; at most one more poll after it ends.
    void start_polling();
    void poll_settings();
    void settings_answered(const std::string& id, std::string_view answer);
    // The first half of the step 2 seconds after a restart: the page is watched again, or removed.
    void settings_restarted(const std::string& id);

    SettingsView* settings_webview_of(const std::string& id) const;
    bool settings_polling() const { return polling_; }
    const SettingsPage* page(const std::string& id) const;

private:
    struct Running {
        std::unique_ptr<SettingsView> view;
        SettingsPage page;
    };
    void load_settings_page(SettingsView& view, const std::string& id, SettingsStage stage);
    void keep_snapshot(const std::string& id, const std::string& answer);
    void restart_step(const std::string& id);
    void remove(const std::string& id);

    SettingsHost& host_;
    bool started_ = false;
    bool polling_ = true;
    std::map<std::string, Running> pages_;
};

// Whether a window label names a main or additional window ("vanu", "vanu-*"), not a page popup.
bool is_own_window_label(std::string_view label);

}  // namespace vanu::extensions
