#include "app/setup/setup.h"

#include <vector>

#include "app/extensions/host.h"
#include "app/extensions/installed.h"
#include "app/extensions/settings_host.h"
#include "app/extensions/setup_cells.h"
#include "app/invoke/dock_badge.h"
#include "app/invoke/theme_mode.h"
#include "app/menu/app_menu.h"
#include "app/menu/menu_actions.h"
#include "app/notification/notification_windows.h"
#include "app/notification/plugin_commands.h"
#include "app/passkey/channel.h"
#include "app/setup/remote_patterns.h"
#include "app/shortcut/activation_shortcut.h"
#include "app/state/app_state.h"
#include "app/tray/tray.h"
#include "app/window/window_ops.h"
#include "platform/desktop/folders.h"
#include "platform/permissions/permissions.h"
#include "platform/web/web_context.h"
#include "platform/window/theme.h"
#include "util/url.h"

namespace vanu {
namespace {

// What every window of the process shares, settled once before the first window is built.
void apply_process_settings(const VanuConfig& config, const FrameworkConfig& framework) {
    if (config.windows.empty()) return;
    const WindowConfig& first = config.windows.front();

    platform::WebContextOptions context;
    context.identifier = framework.identifier;
    context.ephemeral = first.incognito;
    if (!config.proxy_url.empty() && url::parse_url(config.proxy_url)) context.proxy_url = config.proxy_url;
    platform::configure_web_context(context);

    // Passkeys, unless the windows keep no data or trust any certificate; without an app data
    // folder there is nowhere to keep them.
    if (!first.incognito && !first.ignore_certificate_errors) {
        if (auto folder = platform::app_data_folder(framework.identifier))
            passkey::install_passkey_channel(platform::join_path(*folder, "passkeys.json"), framework.identifier);
    }
}

}  // namespace

Result<void> setup_app(platform::Application& app, const SetupInputs& inputs) {
    // 1. The configured web site's origins may call the app's commands.
    auto patterns = configured_origin_patterns(inputs.config);
    if (!patterns) return fail(patterns.error());
    for (const std::string& pattern : *patterns)
        if (auto parsed = platform::RemotePattern::parse(pattern); !parsed) return fail(parsed.error());
    if (!patterns->empty()) {
        auto capability = platform::parse_capability(inputs.capability_document);
        if (!capability) return fail(capability.error());
        capability->identifier = "vanu-configured-origins";
        capability->local = false;
        capability->remote_urls = *patterns;
        if (auto added = app.add_runtime_capability(*capability); !added) return fail(added.error());
    }

    // 2. No activation policy to set: the nearest thing to hiding the Dock icon, leaving the main
    // windows out of the task bar, is done where each window is built.

    // The launcher badge belongs to our desktop entry.
    set_badge_desktop_entry(inputs.framework.identifier);

    // 3. Application-wide state.
    manage_last_download();
    manage_multi_window_state(inputs.framework, inputs.config);

    // 5. The installed extensions, for the menu.
    std::vector<MenuExtension> menu_extensions;
    if (inputs.config.extensions_dir && extensions::extensions_supported()) {
        for (const extensions::Installed& record : extensions::installed(*inputs.config.extensions_dir))
            menu_extensions.push_back(MenuExtension{record.id, record.name, record.page.has_value()});
    }

    // 6. The application menu.
    if (auto menu = build_app_menu(inputs.multi_window, PageKeyOptions{inputs.find, inputs.disabled_web_shortcuts},
                                   menu_extensions);
        !menu)
        return fail(menu.error());
    platform::on_app_menu_event([&app](const std::string& id) { handle_menu_event(app, id); });

    // The extension settings pages' folder and the application whose windows they reload; the
    // folder is made when something is first written to it.
    if (inputs.config.extensions_dir) {
        extensions::start_settings_after_loading();
        if (auto folder = platform::app_local_data_folder(inputs.framework.identifier)) {
            extensions::set_extension_settings_dir(platform::join_path(*folder, "extension-settings"));
            extensions::set_extensions_app_handle(app);
        }
    }

    // 7. The web context and the passkey channel: one for the whole process.
    apply_process_settings(inputs.config, inputs.framework);

    // 8. The main window, built hidden. Its page starts loading here: what follows does not feed
    // the first request, so it runs while the web process starts.
    auto main = create_window_for_url_type(app, inputs.config, inputs.framework, main_window_label);
    if (!main) return fail(main.error());

    // The theme preference. The toolkit already started dark (see the application's identity);
    // this only acts when a settings file of the user said otherwise, and then the page hears of it
    // in order, behind its load request and before its first document.
    // Without it, the windows take the desktop's light or dark style until a page declares its own.
    if (inputs.config.windows.front().dark_mode)
        platform::set_prefer_dark_theme(true);
    else
        theme_mode::follow_desktop();

    // System notifications, when a notification server is on the session bus (its first call
    // waits for the bus). Pages can ask for them only once the loop runs, after this.
    notification::install_notification_delegate(app);
    // The notification plug-in's page commands, on the same notification server.
    notification::install_notification_plugin(app);

    // 9-10. The tray, then the activation shortcut (which never stops the start). Nothing of the
    // first page needs them, and until the loop runs and answers the starting web process, its
    // page waits: they are built once the first load is over.
    app.after_first_page([&app, inputs]() -> Result<void> {
        if (auto tray =
                set_system_tray(app, inputs.flag, inputs.config, inputs.tray, inputs.multi_window, inputs.fullscreen);
            !tray)
            return fail(tray.error());
        set_global_shortcut(app, inputs.activation_shortcut, inputs.flag);
        return {};
    });

    // 11. Reveal after three seconds even when the page never finishes loading.
    if (!inputs.start_hidden) reveal_fallback_task(main_window_label, inputs.flag);
    return {};
}

}  // namespace vanu
