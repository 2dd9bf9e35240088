// The tray: its menu in the user's language, its icon, and what its items and clicks do.
#pragma once

#include <string>

#include "app/config/config.h"
#include "app/state/startup_revealed.h"
#include "platform/application/application.h"
#include "platform/tray/tray.h"
#include "util/language_kind.h"
#include "util/result.h"

namespace vanu {

inline constexpr const char* tray_new_window_id = "tray_new_window";
inline constexpr const char* hide_app_id = "hide_app";
inline constexpr const char* show_app_id = "show_app";
inline constexpr const char* quit_id = "quit";

// The four items' texts in one language, in menu order.
struct TrayTexts {
    const char* new_window;
    const char* hide;
    const char* show;
    const char* quit;
};
TrayTexts tray_texts(LanguageKind kind);

// Builds the tray, or removes it when the tray is off. Fails only when its items, menu or item
// cannot be built.
Result<void> set_system_tray(platform::Application& app, const StartupRevealedFlag& flag, const VanuConfig& config,
                             bool tray, bool multi_window, bool fullscreen);

void handle_tray_menu_event(platform::Application& app, const std::string& id, const StartupRevealedFlag& flag,
                            bool fullscreen);
void handle_status_icon_event(platform::Application& app, const platform::TrayIconEvent& event,
                              const StartupRevealedFlag& flag);

}  // namespace vanu
