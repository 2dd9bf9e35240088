#include "app/startup/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "app/config/config.h"
#include "app/config/framework_config.h"
#include "app/context/app_context.h"
#include "app/invoke/dispatcher.h"
#include "app/login/login_item.h"
#include "app/setup/handlers.h"
#include "app/setup/setup.h"
#include "app/state/window_state_flags.h"
#include "platform/application/application.h"
#include "platform/web/web_context.h"
#include "util/ascii.h"
#include "util/mime_types.h"

namespace vanu {
namespace {

[[noreturn]] void fatal(const std::string& message, int status) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    _exit(status);
}

// Runs `work` on a thread of its own with an 8 MiB stack and waits for it.
Result<void> run_on_context_thread(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{8} * 1024 * 1024);
    pthread_t thread;
    auto* task = new std::function<void()>(work);
    int error = pthread_create(
        &thread, &attributes,
        +[](void* data) -> void* {
            std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
            // Thread names are limited to 15 bytes.
            pthread_setname_np(pthread_self(), "kiln context");
            (*owned)();
            return nullptr;
        },
        task);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete task;
        return fail(std::strerror(error));
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace

void run_app(const StartupDocuments& documents) {
    // 1-2. The documents.
    auto config = VanuConfig::deserialize(documents.product_config);
    if (!config) fatal("Failed to parse vanu config: " + config.error(), 101);
    config->injected_script = documents.runtime_members.injected_script;
    config->extensions_dir = documents.runtime_members.extensions_dir;
    config->runtime_overrides = documents.runtime_members.runtime_overrides;
    auto framework = FrameworkConfig::deserialize(documents.framework_config);
    if (!framework) fatal("Failed to parse " + ascii_lower(framework_name) + " config: " + framework.error(), 101);

    // 3. The login item is kept only with runtime overrides, which no document sets.
    if (config->runtime_overrides)
        update_login_item(config->launch_at_login, framework->identifier, framework->display_name());

    // 4. The compiled-in context, built on a thread with a large stack.
    std::optional<Result<AppContext>> context;
    auto started = run_on_context_thread([&] { context = build_app_context(*framework, documents.capability); });
    if (!started) fatal("unable to create thread with 8MiB stack: " + started.error(), 101);
    if (!context || !*context)
        fatal("thread 'generated " + ascii_lower(framework_name) +
                  " context creation' panicked: " + (context ? context->error() : std::string("no context")),
              101);

    // The pages of "local" windows, served at the app's own origin with their types.
    std::map<std::string, platform::LocalAsset> pages;
    for (const auto& [path, bytes] : documents.app_pages)
        pages.emplace(path, platform::LocalAsset{bytes, mime_type_for_path(path)});
    platform::set_local_assets(std::move(pages));

    // 6. The builder, and the handler of web-content crashes first.
    platform::ApplicationBuilder builder;
    builder.set_web_process_terminated_hook([](platform::Window& window) { on_web_process_terminated(window); });

    // 7. The start-up values from the first window.
    if (config->windows.empty()) fatal("vanu.json must define at least one window configuration", 101);
    const WindowConfig& first = config->windows.front();
    HandlerInputs inputs;
    inputs.hide_on_close = first.hide_on_close;
    inputs.remember = should_remember_last_url(first);
    inputs.start_hidden = first.start_to_tray && config->system_tray.current();
    inputs.multi_window = config->multi_window;

    // 8. The startup-revealed flag.
    inputs.flag = std::make_shared<std::atomic<bool>>(false);

    // 9. Plug-ins and hooks, in this order.
    builder.add_window_state_plugin(registered_window_state_flags(first.fullscreen), window_state_filter)
        .add_oauth_plugin()
        .add_http_plugin()
        .add_shell_plugin()
        .add_notification_plugin()
        .add_opener_plugin();
    if (!config->multi_instance) {
        builder.add_single_instance_plugin([inputs](platform::Application& app, const std::vector<std::string>&,
                                                    const std::string&) { on_second_instance(app, inputs); });
    }
    builder.set_page_load_hook([inputs](platform::Window& window, platform::LoadEvent event, const std::string& url) {
        on_page_loaded(window, event, url, inputs);
    });
    builder.set_command_handler(dispatch_app_command);

    SetupInputs setup;
    setup.framework = *framework;
    setup.config = *config;
    setup.capability_document = documents.capability;
    setup.activation_shortcut = first.activation_shortcut;
    setup.flag = inputs.flag;
    setup.multi_window = config->multi_window;
    setup.find = first.enable_find;
    setup.disabled_web_shortcuts = first.disabled_web_shortcuts;
    setup.tray = config->system_tray.current();
    setup.fullscreen = first.fullscreen;
    setup.start_hidden = inputs.start_hidden;
    builder.set_setup_hook([setup](platform::Application& app) { return setup_app(app, setup); });
    builder.set_window_event_hook([inputs](platform::Window& window, platform::WindowEvent& event) {
        handle_window_event(window, event, inputs);
    });

    // 10. Build.
    platform::ApplicationIdentity identity;
    identity.product_name = framework->display_name();
    identity.identifier = framework->identifier;
    identity.default_icon_png = documents.icon_png;
    identity.authority = (*context)->authority;
    identity.dark_theme = first.dark_mode;
    auto app = builder.build(identity);
    if (!app)
        fatal(std::string("[Vanu] Fatal error while building ") + framework_name + " application: " + app.error(), 1);
    // The application has taken what it needs (the authority keeps its own copy of the manifests);
    // this frame lives as long as the process, so the rest is let go here.
    context.reset();

    // 11. Run.
    (*app)->run([inputs](platform::Application& application, platform::RunEvent event) {
        handle_run_event(application, event, inputs);
    });
}

}  // namespace vanu
