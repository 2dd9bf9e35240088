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
using bridge_test::pump;
using bridge_test::run_until;

class ScriptHost : public bridge_test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // Native window calls of these views: answered here, as the test sets them.
        platform::set_plugin_command_handler("window", [this](const platform::CommandCall& call,
                                                              const platform::CommandReply& reply) {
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

    // A view on `url` with the rows of `window`, `before` run ahead of them and `after` behind
    // them; `config_json` is the page's window.vanuConfig (by default the builder's own).
    WebKitWebView* open_page(const std::string& url, const nlohmann::json& window = nlohmann::json::object(),
                             const std::string& before = "", const std::string& after = "",
                             std::optional<std::string> config_json = std::nullopt,
                             const std::string& label = "vanu") {
        auto config = vanu::VanuConfig::deserialize(vanu::test::test_config(url, window).dump());
        EXPECT_TRUE(config);
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        auto add = [&](const std::string& source, bool all_frames) {
            WebKitUserScript* script = webkit_user_script_new(
                source.c_str(), all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager, script);
            webkit_user_script_unref(script);
        };
        if (!before.empty()) add(before, false);
        for (const platform::InitScript& row : vanu::page_scripts_for(*config)) add(row.source, row.all_frames);
        if (!after.empty()) add(after, false);
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform::web_context(),
                                                  "user-content-manager", manager, nullptr));
        g_object_unref(manager);
        platform::attach_web_view(
            view, {label, false, config_json.value_or(vanu::configuration_script_json(*config, false))});
        show_in_window(view);
        EXPECT_TRUE(load(view, url)) << url;
        return view;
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
