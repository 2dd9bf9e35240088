// The page scripts as the program injects them (the window builder's rows, for a configuration
// the test gives), in real web views on this process's web context, with the real command bridge
// and a command handler that records every call and answers as the test says. For behaviour a
// page cannot report itself: how many commands a script sends, and what it does when native calls
// are refused.
#pragma once

#include "app/config/config.h"
#include "app/window/window_builder.h"
#include "app_process.h"
#include "command_bridge_fixture.h"

namespace script_host {

using namespace std::chrono_literals;
namespace platform = vanu::platform;
using vanu::test::pump_for;
using vanu::test::pump_until;

// What a page is opened with beyond the window configuration.
struct PageOptions {
    std::string before = {};                      // run ahead of the rows
    std::string after = {};                       // run behind them
    std::optional<std::string> config_json = {};  // window.vanuConfig; by default the builder's own
    std::optional<std::string> injected_script = {};
    std::function<void(std::vector<platform::InitScript>&)> edit_rows = {};
    std::string label = "vanu";
    std::optional<std::string> html = {};  // loaded as this document at `url` instead of fetching it
};

class ScriptHost : public bridge_test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // Native window calls of these views: answered here, as the test sets them.
        platform::set_plugin_command_handler(
            "window", [this](const platform::CommandCall& call, const platform::CommandReply& reply) {
                calls_.push_back({call.command, nlohmann::json::parse(call.args_json), call.label, call.frame_url,
                                  call.origin, call.web_view});
                if (call.command == "plugin:window|set_fullscreen") {
                    if (refuse_fullscreen_) {
                        reply.reject("Command plugin:window|set_fullscreen not allowed by ACL");
                    } else {
                        reply.resolve_null();
                    }
                    return true;
                }
                if (call.command == "plugin:window|is_fullscreen") {
                    reply.resolve(native_fullscreen_ ? "true" : "false");
                    return true;
                }
                reply.resolve_null();
                return true;
            });
    }

    // The product's rows for a window configured as `window` (merged over the test default).
    static std::vector<platform::InitScript> rows_for(const std::string& url, const nlohmann::json& window) {
        auto config = vanu::VanuConfig::deserialize(vanu::test::test_config(url, window).dump());
        EXPECT_TRUE(config) << (config ? "" : config.error());
        return vanu::page_scripts_for(*config);
    }

    // A view on `url` with the product's rows for a window configured as `window`.
    WebKitWebView* open_page(const std::string& url, const nlohmann::json& window = nlohmann::json::object(),
                             const PageOptions& page = {}) {
        auto config = vanu::VanuConfig::deserialize(vanu::test::test_config(url, window).dump());
        EXPECT_TRUE(config);
        if (page.injected_script) config->injected_script = page.injected_script;
        std::vector<platform::InitScript> rows = vanu::page_scripts_for(*config);
        if (page.edit_rows) page.edit_rows(rows);
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        auto add = [&](const std::string& source, bool all_frames) {
            WebKitUserScript* script = webkit_user_script_new(
                source.c_str(),
                all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager, script);
            webkit_user_script_unref(script);
        };
        if (!page.before.empty()) add(page.before, false);
        for (const platform::InitScript& row : rows) add(row.source, row.all_frames);
        if (!page.after.empty()) add(page.after, false);
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform::web_context(),
                                                  "user-content-manager", manager, nullptr));
        g_object_unref(manager);
        platform::attach_web_view(
            view, {page.label, false, page.config_json.value_or(vanu::configuration_script_json(*config, false))});
        show_in_window(view);
        if (page.html) {
            load_html(view, *page.html, url);
        } else {
            EXPECT_TRUE(load(view, url)) << url;
        }
        return view;
    }

    static void load_html(WebKitWebView* view, const std::string& html, const std::string& base) {
        bool finished = false;
        gulong id = g_signal_connect(view, "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                     }),
                                     &finished);
        webkit_web_view_load_html(view, html.c_str(), base.c_str());
        EXPECT_TRUE(pump_until([&] { return finished; })) << base;
        g_signal_handler_disconnect(view, id);
    }

    // Answers app commands with null (and lets `also` act on them first).
    void answer_app_commands(std::function<void(const platform::CommandCall&)> also = nullptr) {
        on_call_ = [also](const platform::CommandCall& call, const platform::CommandReply& reply) {
            if (also) also(call);
            reply.resolve_null();
            return true;
        };
    }

    // The calls of `command` seen so far.
    std::vector<bridge_test::SeenCall> seen(const std::string& command) const {
        std::vector<bridge_test::SeenCall> out;
        for (const auto& call : calls_)
            if (call.command == command) out.push_back(call);
        return out;
    }

    // Evaluates `body` as an async function and parses its JSON result.
    static nlohmann::json eval(WebKitWebView* view, const std::string& body) {
        std::string text = js(view, body);
        auto value = nlohmann::json::parse(text, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << text;
        return value;
    }

    bool refuse_fullscreen_ = false;
    bool native_fullscreen_ = false;
};

}  // namespace script_host
