/*
 * Builds the status-bar item with a localized menu and icon, and routes its menu selections and
 * icon clicks to window operations. set_system_tray builds every menu item and the menu before it
 * removes the framework's item and creates its own, so a failure partway leaves any existing item
 * in place. Hide, Show and a left click set the shared startup-revealed flag before acting; New
 * Window and Quit do not.
 */
#include "app/tray/tray.h"

#include "app/language/language.h"
#include "app/state/window_state_flags.h"
#include "app/window/additional_windows.h"
#include "app/window/window_ops.h"
#include "util/diagnose.h"

namespace vanu {
namespace {

// The framework never builds a tray item from its configuration here, so this id names nothing;
// the removals stay so that such an item could never show beside ours.
constexpr const char* framework_tray_id = "vanu-tray";
// The id this item is created under and later addressed by; it differs from the framework's id, so
// removing that one never removes this one.
constexpr const char* tray_id = "vanu-status";

// A null flag is skipped; release ordering publishes the store to whichever thread reads the flag.
void mark_acted(const StartupRevealedFlag& flag) {
    if (flag) flag->store(true, std::memory_order_release);
}

}  // namespace

// Any kind not listed, English included, gets the English texts.
TrayTexts tray_texts(LanguageKind kind) {
    switch (kind) {
        case LanguageKind::SimplifiedChinese: return {"新建窗口", "隐藏", "显示", "退出"};
        case LanguageKind::TraditionalChinese: return {"新增視窗", "隱藏", "顯示", "結束"};
        case LanguageKind::English:
        default: return {"New Window", "Hide", "Show", "Quit"};
    }
}

Result<void> set_system_tray(platform::Application& app, const StartupRevealedFlag& flag, const VanuConfig& config,
                             bool tray, bool multi_window, bool fullscreen) {
    // With the tray off, nothing is built and only the framework's item is removed.
    if (!tray) {
        platform::remove_tray_item(framework_tray_id);
        return {};
    }
    TrayTexts texts = tray_texts(preferred_language_kind());
    auto new_window = platform::new_menu_item(tray_new_window_id, texts.new_window, true, std::nullopt);
    if (!new_window) return fail(new_window.error());
    auto hide = platform::new_menu_item(hide_app_id, texts.hide, true, std::nullopt);
    if (!hide) return fail(hide.error());
    auto show = platform::new_menu_item(show_app_id, texts.show, true, std::nullopt);
    if (!show) return fail(show.error());
    auto quit = platform::new_menu_item(quit_id, texts.quit, true, std::nullopt);
    if (!quit) return fail(quit.error());

    std::vector<platform::MenuItem> items;
    // New Window appears only in multi-window mode, so the menu has three or four items.
    if (multi_window) items.push_back(*new_window);
    items.push_back(*hide);
    items.push_back(*show);
    items.push_back(*quit);
    auto menu = platform::new_tray_menu(std::move(items));
    if (!menu) return fail(menu.error());

    platform::remove_tray_item(framework_tray_id);

    platform::TrayItemOptions options;
    options.id = tray_id;
    options.title = app.identity().product_name;
    options.menu = std::move(*menu);
    // Both callbacks keep a reference to the application, so it must outlive the tray item; each
    // holds its own copy of the flag's shared pointer.
    options.on_menu_event = [&app, flag, fullscreen](const std::string& id) {
        handle_tray_menu_event(app, id, flag, fullscreen);
    };
    options.on_icon_event = [&app, flag](const platform::TrayIconEvent& event) {
        handle_status_icon_event(app, event, flag);
    };
    // The file as written, so a relative path resolves against the working folder.
    if (!config.system_tray_path.empty()) {
        if (auto loaded = platform::load_image_file(config.system_tray_path)) options.icon = std::move(*loaded);
    }
    // A missing or unreadable configured file falls back to the default window icon; with neither,
    // the tray is still built without an icon.
    if (!options.icon) options.icon = platform::default_window_icon();
    if (!options.icon) diagnose("No tray icon available; tray will build without an icon.");

    if (auto built = platform::create_tray_item(std::move(options)); !built) return fail(built.error());
    // Runs only after creation, because it addresses the item by tray_id; a failure here is
    // returned although the item already exists.
    if (auto marked = platform::tray_item_template_image(tray_id, false); !marked) return fail(marked.error());
    return {};
}

void handle_tray_menu_event(platform::Application& app, const std::string& id, const StartupRevealedFlag& flag,
                            bool fullscreen) {
    if (id == tray_new_window_id) {
        open_additional_window_safe(app);
    } else if (id == hide_app_id) {
        mark_acted(flag);
        hide_all_windows(app);
    } else if (id == show_app_id) {
        mark_acted(flag);
        restore_all_windows(app);
    } else if (id == quit_id) {
        // Window state is saved before exiting: with fullscreen off the flags are 31, every
        // property but full screen; with it on, 63.
        app.save_window_state(quit_window_state_flags(fullscreen));
        app.exit(0);
    }
}

void handle_status_icon_event(platform::Application& app, const platform::TrayIconEvent& event,
                              const StartupRevealedFlag& flag) {
    // Only the left button's release on a click counts, so one click toggles the windows once
    // rather than on both press and release.
    if (event.kind != platform::TrayIconEvent::Kind::Click || event.button != platform::MouseButton::Left ||
        event.state != platform::MouseButtonState::Up)
        return;
    mark_acted(flag);
    toggle_all_windows(app);
}

}  // namespace vanu
