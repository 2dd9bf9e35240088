#include "app/setup/setup.h"

#include "app/notification/notification_windows.h"
#include "app/setup/remote_patterns.h"
#include "app/state/app_state.h"
#include "app/window/window_ops.h"

namespace vanu {

Result<void> setup_app(platform::Application& app, const SetupInputs& inputs) {
    // 1. The configured web site's origins may call the app's commands.
    auto patterns = configured_origin_patterns(inputs.config);
    if (!patterns) return fail(patterns.error());

    // 2. No activation policy to set: Linux desktops have no Dock icon to hide.

    // 3. Application-wide state.
    manage_last_download();
    manage_multi_window_state(inputs.framework, inputs.config);

    // 4. System notifications, when a notification server is on the session bus.
    notification::install_notification_delegate(app);

    // 8. The main window, built hidden.
    auto main = create_window_for_url_type(app, inputs.config, inputs.framework, main_window_label);
    if (!main) return fail(main.error());

    // 11. Reveal after three seconds even when the page never finishes loading.
    if (!inputs.start_hidden) reveal_fallback_task(main_window_label, inputs.flag);
    return {};
}

}  // namespace vanu
