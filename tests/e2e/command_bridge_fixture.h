// Shared set-up of the command-bridge tests: real GTK windows with real web views on the process's
// web context, a loopback HTTP server whose origin is granted, and a recording command handler.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/context/app_context.h"
#include "http_server.h"
#include "main_loop.h"
#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "platform/commands/framework_commands.h"
#include "platform/web/command_bridge.h"
#include "platform/web/web_context.h"
#include "platform/window/window.h"
#include "web_view_loading.h"

namespace bridge_test {

using vanu::test::pump_for;
using vanu::test::pump_until;

using namespace std::chrono_literals;
namespace platform = vanu::platform;

// A private HOME and XDG folders, set before GLib reads them.
inline const std::string& session_home() {
    static const std::string home = [] {
        char pattern[] = "/tmp/vanu-bridge-test-XXXXXX";
        static std::string dir = mkdtemp(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        setenv("HOME", dir.c_str(), 1);
        for (auto [name, sub] : {std::pair{"XDG_DATA_HOME", "/data"}, std::pair{"XDG_CONFIG_HOME", "/config"},
                                 std::pair{"XDG_CACHE_HOME", "/cache"}}) {
            std::filesystem::create_directories(dir + sub);
            setenv(name, (dir + sub).c_str(), 1);
        }
        return dir;
    }();
    return home;
}

// GTK, the main-thread mark and one ephemeral web context for a test process, made once.
inline void start_toolkit_once(const char* identifier) {
    session_home();
    static bool started = false;
    if (started) return;
    started = true;
    gtk_init(nullptr, nullptr);
    vanu::platform::mark_main_thread();
    vanu::platform::WebContextOptions options;
    options.identifier = identifier;
    options.ephemeral = true;
    ASSERT_TRUE(vanu::platform::configure_web_context(std::move(options)));
}

inline std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(VANU_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs the main loop until `done` holds or the limit passes; returns `done()`.
// Waits for a request while the main loop runs (pages only progress while it does).
inline bool wait_for_request(const vanu::test::HttpServer& server, const std::string& path, std::size_t times = 1) {
    return pump_until([&] { return server.count(path) >= times; });
}

// What a command handler saw of one call.
struct SeenCall {
    std::string command;
    nlohmann::json args;
    std::string label;
    std::string frame_url;
    platform::FrameOrigin origin;
    WebKitWebView* web_view = nullptr;
};

// The settled promise of a page call: a value, or the rejection and its JavaScript type.
struct Outcome {
    bool ok = false;
    nlohmann::json value;
    std::string error;
    std::string error_type;
};

class BridgeTest : public ::testing::Test {
public:
    void show_in_window(WebKitWebView* view) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        windows_.push_back(window);
    }

protected:
    static void SetUpTestSuite() {
        session_home();
        static bool started = false;
        if (started) return;
        started = true;
        gtk_init(nullptr, nullptr);
        platform::mark_main_thread();
        platform::WebContextOptions options;
        options.identifier = "vanu-test";
        options.ephemeral = true;
        platform::set_local_assets({{"/index.html", {"<!doctype html><title>local</title><p>app page</p>", ""}}});
        ASSERT_TRUE(platform::configure_web_context(std::move(options)));
        platform::install_framework_commands({"vanu-test"});
    }

    void SetUp() override {
        server_ = std::make_unique<vanu::test::HttpServer>("127.0.0.1");
        server_->page("/", "<!doctype html><title>allowed</title><p>allowed page</p>");
        auto context = vanu::build_app_context(read_source_file("config/framework.json"),
                                               read_source_file("config/capabilities/vanu-capability.json"));
        ASSERT_TRUE(context) << context.error();
        authority_ = context->authority;
        ASSERT_TRUE(authority_->add_runtime_capability("vanu-configured-origins", {server_->base_url() + "/*"}));
        platform::set_runtime_authority(authority_);
        platform::set_command_handler([this](const platform::CommandCall& call, const platform::CommandReply& reply) {
            SeenCall seen{call.command, nlohmann::json::parse(call.args_json), call.label, call.frame_url, call.origin,
                          call.web_view};
            calls_.push_back(seen);
            if (on_call_) return on_call_(call, reply);
            if (call.command == "set_zoom" || call.command == "download_file") {
                reply.resolve(
                    nlohmann::json{{"command", call.command}, {"label", call.label}, {"args", seen.args}}.dump());
                return true;
            }
            return false;
        });
        platform::set_passkey_channel_handler(nullptr);
    }

    void TearDown() override {
        for (GtkWidget* window : windows_) gtk_widget_destroy(window);
        windows_.clear();
        for (const std::string& label : app_windows_)
            if (platform::Window* window = platform::find_window(label)) window->destroy();
        app_windows_.clear();
        window_event_hook() = nullptr;
        pump_for(50ms);  // the destroyed windows' last callbacks run before the handlers go
        platform::set_command_handler(nullptr);
        platform::set_passkey_channel_handler(nullptr);
    }

    // What the application's windows report (a close request, ...); reset after each test.
    static platform::WindowEventHook& window_event_hook() {
        static platform::WindowEventHook hook;
        return hook;
    }

    // The application whose windows the window commands act on, built at its first use.
    static platform::Application* application() {
        static platform::Application* app = [] {
            platform::ApplicationBuilder builder;
            builder.set_window_event_hook([](platform::Window& window, platform::WindowEvent& event) {
                if (window_event_hook()) window_event_hook()(window, event);
            });
            // Named as the path commands were installed, which the build installs again.
            auto built = builder.build({"Bridge test", "vanu-test", "", nullptr});
            return built ? *built : nullptr;
        }();
        return app;
    }

    // A visible window of the application under `label`, showing `url` (loaded when this returns).
    platform::Window* open_window(const std::string& label, const std::string& url,
                                  const std::string& config_json = default_config()) {
        platform::Application* app = application();
        EXPECT_TRUE(app);
        if (!app) return nullptr;
        platform::WindowOptions options;
        options.label = label;
        options.start_url = url;
        options.visible = true;
        options.page_config_json = config_json;
        auto opened = app->open_window(std::move(options));
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (!opened) return nullptr;
        app_windows_.push_back(label);
        WebKitWebView* view = (*opened)->web_view();
        EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); }));
        EXPECT_TRUE(pump_until(
            [&] { return js(view, "return window.__VANU_INTERNALS__.label;") == nlohmann::json(label).dump(); }));
        return *opened;
    }

    static std::string default_config() { return R"({"url":"https://app.quor.example/signin","zoom":100})"; }

    // A window with a web view attached under `label`, not yet loaded.
    WebKitWebView* make_view(const std::string& label, const std::string& config_json = default_config()) {
        auto* view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform::web_context(), nullptr));
        webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
        platform::attach_web_view(view, {label, false, config_json});
        show_in_window(view);
        return view;
    }

    static bool load(WebKitWebView* view, const std::string& url) { return vanu::test::load_and_wait(view, url); }

    WebKitWebView* open_view(const std::string& label, const std::string& url,
                             const std::string& config_json = default_config()) {
        WebKitWebView* view = make_view(label, config_json);
        EXPECT_TRUE(load(view, url)) << url;
        return view;
    }

    // The result of a script started with start_js.
    struct Script {
        bool done = false;
        std::string text;
    };

    // Starts `body` as an async function in the page's top frame; the JSON text of its result, or
    // "error: ..." when it threw, arrives in the returned record.
    static std::shared_ptr<Script> start_js(WebKitWebView* view, const std::string& body) {
        auto script = std::make_shared<Script>();
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<Script>> holder(static_cast<std::shared_ptr<Script>*>(data));
                Script& r = **holder;
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
                if (!value) {
                    r.text = std::string("error: ") + (error ? error->message : "?");
                    g_clear_error(&error);
                } else {
                    char* json = jsc_value_to_json(value, 0);
                    r.text = json ? json : "undefined";
                    g_free(json);
                    g_object_unref(value);
                }
                r.done = true;
            },
            new std::shared_ptr<Script>(script));
        return script;
    }

    static std::string js(WebKitWebView* view, const std::string& body) {
        auto script = start_js(view, body);
        pump_until([&] { return script->done; });
        return script->text;
    }

    // Calls the internal bridge's invoke from the page and waits for the promise.
    static Outcome invoke(WebKitWebView* view, const std::string& command, const std::string& args_js = "undefined") {
        std::string text =
            js(view, "try { const value = await window.__VANU_INTERNALS__.invoke(" + nlohmann::json(command).dump() +
                         ", " + args_js +
                         "); return JSON.stringify({ok: true, value: value === undefined ? null : value}); }"
                         " catch (e) { return JSON.stringify({ok: false, type: typeof e, error: String(e)}); }");
        Outcome outcome;
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_string()) parsed = nlohmann::json::parse(parsed.get<std::string>(), nullptr, false);
        if (!parsed.is_object()) {
            outcome.error = "unexpected: " + text;
            return outcome;
        }
        outcome.ok = parsed["ok"].get<bool>();
        if (outcome.ok) {
            outcome.value = parsed["value"];
        } else {
            outcome.error = parsed["error"].get<std::string>();
            outcome.error_type = parsed["type"].get<std::string>();
        }
        return outcome;
    }

    std::unique_ptr<vanu::test::HttpServer> server_;
    std::shared_ptr<platform::RuntimeAuthority> authority_;
    std::vector<SeenCall> calls_;
    std::function<bool(const platform::CommandCall&, const platform::CommandReply&)> on_call_;
    std::vector<GtkWidget*> windows_;
    std::vector<std::string> app_windows_;
};

}  // namespace bridge_test
