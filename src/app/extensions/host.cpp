#include "app/extensions/host.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "app/extensions/host_state.h"
#include "app/extensions/page_host.h"
#include "app/extensions/when_ready.h"
#include "app/state/app_state.h"
#include "app/window/navigation.h"
#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "platform/desktop/folders.h"
#include "util/diagnose.h"
#include "util/url_encode.h"
#include "webext/extension.h"

namespace vanu::extensions {
namespace {

using namespace std::chrono_literals;

// The host lives until the process ends, and is never destroyed: its windows and web views must
// not be torn down after the toolkit has gone at exit. Only the main thread ever sees it.
Host*& slot() {
    static Host* host = nullptr;
    return host;
}

std::function<void()>& after_loading() {
    static std::function<void()> step;
    return step;
}

using Callbacks = std::deque<std::function<void()>>;

// One folder's read has completed. Gives back the held-back callbacks when it was the last one.
std::optional<Callbacks> loaded(const std::string& id, const std::string& error,
                                const std::shared_ptr<const webext::Extension>& extension) {
    Host* host = current_host();
    if (!host) return std::nullopt;
    if (!extension) {
        diagnose("Could not read the extension " + id + ": " + error);
    } else {
        auto context = webext::Context::for_extension(extension);
        context->set_unique_identifier(id);
        // From the folder's own name, which ids can blur (invalid UTF-8 is replaced in them). A base
        // URL the engine refuses leaves its own.
        if (auto folder = host->folders.find(id); folder != host->folders.end())
            context->set_base_url(base_url_of(std::filesystem::path(folder->second).filename().string()));
        // Installed with the app, so everything it asks for, now or later, is granted.
        constexpr auto granted = webext::PermissionStatus::GrantedExplicitly;
        for (const std::string& permission : extension->requested_permissions())
            context->set_permission_status(permission, granted);
        for (const std::string& permission : extension->optional_permissions())
            context->set_permission_status(permission, granted);
        for (const webext::MatchPattern& pattern : extension->all_requested_match_patterns())
            context->set_permission_status(pattern, granted);
        for (const webext::MatchPattern& pattern : extension->optional_match_patterns())
            context->set_permission_status(pattern, granted);
        if (auto done = host->controller->load(context); !done)
            diagnose("Could not load the extension " + id + ": " + done.error());
        else
            host->contexts[id] = std::move(context);
    }
    unsigned before = host->pending;
    if (host->pending > 0) --host->pending;
    if (before > 1) return std::nullopt;
    return std::exchange(host->waiting, {});
}

void loading_step(const std::string& id, Result<std::shared_ptr<const webext::Extension>> read) {
    std::optional<Callbacks> callbacks = read ? loaded(id, "", *read) : loaded(id, read.error(), nullptr);
    if (!callbacks) return;
    for (auto& callback : *callbacks) callback();
    // The last folder has completed, whether or not anything was held back.
    if (platform::is_main_thread()) {
        if (auto step = std::exchange(after_loading(), {})) step();
    }
}

// Three seconds after a page load was held back: whatever still waits runs without the extensions.
void fallback_step() {
    Callbacks callbacks;
    if (Host* host = current_host()) callbacks = std::exchange(host->waiting, {});
    if (callbacks.empty()) return;
    diagnose("Extensions are still loading; opening the page without them");
    for (auto& callback : callbacks) callback();
}

// Extension notifications come from the app, as the page's own do.
platform::NotificationSender notification_sender(const std::string& app_identifier) {
    platform::NotificationSender sender{app_identifier, app_identifier, app_identifier};
    if (MultiWindowState* state = multi_window_state(); state && state->framework.product_name)
        sender.app_name = *state->framework.product_name;
    return sender;
}

void make_host(const std::string& folder, const std::vector<std::string>& folders, bool incognito,
               const std::string& app_identifier) {
    webext::ControllerConfig config = incognito ? webext::ControllerConfig::non_persistent()
                                                : webext::ControllerConfig::with_identifier(persistent_controller_id);
    // Both kinds use the process's web context: it is ephemeral already when the first window is
    // incognito, and windows with and without extensions must share one session.
    config.default_data_store = nullptr;
    if (!incognito) {
        if (auto data = platform::app_local_data_folder(app_identifier))
            config.storage_folder =
                platform::join_path(platform::join_path(*data, "web-extension-data"), persistent_controller_id);
    }

    auto* host = new Host();
    host->controller = std::make_unique<webext::Controller>(std::move(config));
    host->window = std::make_shared<HostWindow>();
    host->delegate =
        std::make_unique<HostDelegate>(host->window, [](const std::string& id) { show_page(id, std::nullopt); });
    host->controller->set_delegate(host->delegate.get());
    webext::ApiEnvironment environment;
    environment.notification_sender = notification_sender(app_identifier);
    host->apis = std::make_unique<webext::ExtensionApis>(*host->controller, std::move(environment));

    // Every read is asked for now; the engine completes them later, on the main loop, in any order.
    // Folders come in byte order, so of two whose names give one id the same one wins every time.
    std::vector<std::string> ids;
    for (const std::string& path : folders) {
        std::string id = extension_id_of(path);
        if (!host->folders.emplace(id, path).second) {
            diagnose("Skipped the extension in " + url::to_valid_utf8(path) + ": another folder has the id " + id);
            continue;
        }
        ids.push_back(std::move(id));
    }
    host->pending = static_cast<unsigned>(ids.size());
    for (const std::string& id : ids) {
        webext::Extension::read_async(host->folders[id], [id](Result<std::shared_ptr<const webext::Extension>> read) {
            loading_step(id, std::move(read));
        });
    }

    host->extensions = installed(folder);
    host->root = folder;
    host->ephemeral = incognito;
    slot() = host;
}

}  // namespace

Host* current_host() {
    if (!platform::is_main_thread()) return nullptr;
    return slot();
}

bool extensions_supported() { return true; }

std::optional<webext::WebViewConfig> configuration(const std::string& folder, bool incognito,
                                                   const std::string& app_identifier) {
    if (!platform::is_main_thread()) return std::nullopt;
    if (!slot()) {
        std::vector<std::string> folders = unpacked(folder);
        if (folders.empty()) return std::nullopt;
        make_host(folder, folders, incognito, app_identifier);
    }
    return slot()->controller->make_web_view_config();
}

void register_web_view(WebKitWebView* view) {
    Host* host = current_host();
    if (!host || !view) return;
    if (webext::controller_of(view) != host->controller.get()) return;

    auto tab = std::make_shared<HostTab>(view, host->window);
    std::vector<std::shared_ptr<HostTab>> live, gone;
    for (auto& each : host->window->all_tabs()) (each->is_live() ? live : gone).push_back(each);
    live.push_back(tab);
    host->window->all_tabs() = std::move(live);

    // The controller hears of the list only once it is complete, so its questions see it whole.
    webext::Controller& controller = *host->controller;
    for (const auto& closed : gone) controller.did_close_tab(closed, false);
    if (!host->window_opened) {
        host->window_opened = true;
        controller.did_open_window(host->window);
    }
    controller.did_open_tab(tab);
    controller.did_activate_tab(tab, nullptr);
    controller.did_focus_window(host->window);
}

void registration_step(const std::string& label, std::optional<std::string> held_back) {
    platform::run_on_main_thread([label, held_back = std::move(held_back)] {
        platform::Window* window = platform::find_window(label);
        if (!window || !window->web_view()) {
            diagnose("Failed to access the webview for extensions: the window " + label + " is gone");
            return;
        }
        register_web_view(window->web_view());
        if (!held_back) return;
        vanu::when_ready([label, address = *held_back] {
            if (platform::Window* shown = platform::find_window(label)) navigation::navigate_to(*shown, address);
        });
    });
}

bool hold_until_loaded(std::function<void()>& callback) {
    Host* host = current_host();
    if (!host || host->pending == 0) return false;
    host->waiting.push_back(std::move(callback));
    platform::run_after(3s, fallback_step);
    return true;
}

bool host_is_ephemeral() {
    Host* host = current_host();
    return host && host->ephemeral;
}

std::string host_root() {
    Host* host = current_host();
    return host ? host->root : std::string();
}

std::vector<std::pair<std::string, std::shared_ptr<webext::Context>>> loaded_contexts() {
    Host* host = current_host();
    if (!host) return {};
    return {host->contexts.begin(), host->contexts.end()};
}

std::optional<std::string> folder_of(const std::string& id) {
    Host* host = current_host();
    if (!host) return std::nullopt;
    auto found = host->folders.find(id);
    if (found == host->folders.end()) return std::nullopt;
    return found->second;
}

void set_after_loading(std::function<void()> step) { after_loading() = std::move(step); }

}  // namespace vanu::extensions
