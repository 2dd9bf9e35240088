/*
 * Connects the settings pages to the live extension host. LiveSettingsHost answers the pages'
 * questions from a fixed list of loaded extensions and makes each hidden view from the extension
 * context's web-view configuration. A process-wide Running record holds that host and the
 * SettingsPages that uses it. start_settings_after_loading registers a callback that builds the
 * list from the loaded contexts, starts the pages and, when at least one page runs, starts
 * polling. The host and pages are made only on the first start; later starts reuse them.
 */
#include "app/extensions/settings_host.h"

#include <utility>

#include "app/extensions/host.h"
#include "app/extensions/settings_windows.h"
#include "app/extensions/setup_cells.h"
#include "platform/base/main_thread.h"
#include "platform/desktop/folders.h"
#include "platform/web/hidden_web_view.h"
#include "webext/context.h"
#include "webext/web_view_config.h"

namespace vanu::extensions {
namespace {

class HiddenSettingsView : public SettingsView {
public:
    explicit HiddenSettingsView(WebKitWebView* view) : view_(view) {}
    void load(const std::string& url) override { view_.load(url); }
    void evaluate(std::string_view script, std::function<void(std::string)> answer) override {
        view_.evaluate_for_text(std::string(script), std::move(answer));
    }

private:
    platform::HiddenWebView view_;
};

class LiveSettingsHost : public SettingsHost {
public:
    LiveSettingsHost(bool ephemeral, std::vector<LoadedExtension> loaded)
        : ephemeral_(ephemeral), loaded_(std::move(loaded)) {}

    // This host exists for as long as it is made, so present never turns false here.
    bool present() const override { return true; }
    bool ephemeral() const override { return ephemeral_; }
    std::vector<std::string> loaded() const override {
        std::vector<std::string> ids;
        for (const LoadedExtension& extension : loaded_) ids.push_back(extension.id);
        return ids;
    }
    std::string folder_of(const std::string& id) const override {
        const LoadedExtension* extension = find(id);
        return extension ? extension->folder : std::string();
    }
    std::optional<std::string> base_url(const std::string& id) const override {
        const LoadedExtension* extension = find(id);
        if (!extension || !extension->context) return std::nullopt;
        return extension->context->base_url();
    }
    // Gives nullptr when the id is unknown, its context is gone, the context has no web-view
    // configuration or no web view could be made; start_settings then skips that extension.
    std::unique_ptr<SettingsView> make_view(const std::string& id) override {
        const LoadedExtension* extension = find(id);
        if (!extension || !extension->context) return nullptr;
        auto config = extension->context->web_view_config();
        if (!config) return nullptr;
        WebKitWebView* view = webext::make_web_view(*config);
        if (!view) return nullptr;
        return std::make_unique<HiddenSettingsView>(view);
    }
    SettingsFolder notes_folder() const override { return extension_settings_dir(); }
    void reload_own_windows() override {
        // Without an app handle nothing is reloaded.
        if (platform::Application* app = extensions_app_handle()) extensions::reload_own_windows(*app);
    }
    // Every delayed step of the pages, both polls and restart waits, goes through run_after.
    void after(std::chrono::milliseconds delay, std::function<void()> step) override {
        platform::run_after(delay, std::move(step));
    }

private:
    // Linear search; the first record with the id wins.
    const LoadedExtension* find(const std::string& id) const {
        for (const LoadedExtension& extension : loaded_)
            if (extension.id == id) return &extension;
        return nullptr;
    }

    bool ephemeral_;
    std::vector<LoadedExtension> loaded_;
};

// Both live until the process ends, as the host does.
struct Running {
    std::unique_ptr<SettingsHost> host;
    std::unique_ptr<SettingsPages> pages;
};

Running& running() {
    // Made on first use and never deleted, so its destructors never run, not even at exit.
    static Running* state = new Running();
    return *state;
}

}  // namespace

std::unique_ptr<SettingsHost> make_settings_host(bool ephemeral, std::vector<LoadedExtension> loaded) {
    return std::make_unique<LiveSettingsHost>(ephemeral, std::move(loaded));
}

bool start_settings(bool ephemeral, std::vector<LoadedExtension> loaded) {
    Running& state = running();
    // SettingsPages keeps only a reference to the host, so the host is made first and kept beside
    // it. On a later call the `ephemeral` and `loaded` arguments are not used.
    if (!state.pages) {
        state.host = make_settings_host(ephemeral, std::move(loaded));
        state.pages = std::make_unique<SettingsPages>(*state.host);
    }
    return state.pages->start_settings();
}

void start_settings_poll() {
    if (SettingsPages* pages = running_settings_pages()) pages->start_polling();
}

void start_settings_after_loading() {
    set_after_loading([] {
        std::vector<LoadedExtension> loaded;
        for (auto& [id, context] : loaded_contexts()) {
            // The folder the id was read from: an id made from a name that is not UTF-8 would not
            // lead back to it.
            std::string folder = folder_of(id).value_or(platform::join_path(host_root(), id));
            // When folder_of gives none, the folder falls back to host_root joined with the id.
            loaded.push_back(LoadedExtension{id, std::move(folder), std::move(context)});
        }
        // Polling starts only when at least one page runs, so a process with no settings pages
        // schedules nothing.
        if (start_settings(host_is_ephemeral(), std::move(loaded))) start_settings_poll();
    });
}

SettingsPages* running_settings_pages() { return running().pages.get(); }

}  // namespace vanu::extensions
