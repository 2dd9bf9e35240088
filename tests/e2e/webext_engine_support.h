// Shared set-up of the extension-engine tests: a controller of our own on this process's web context,
// fixture extensions written to a temporary folder, loopback pages, and scripts run in any world.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_server.h"
#include "main_loop.h"
#include "platform/base/main_thread.h"
#include "platform/web/web_context.h"
#include "temp_dir.h"
#include "web_view_loading.h"
#include "webext/context.h"
#include "webext/controller.h"
#include "webext/extension.h"
#include "webext/web_accessible_filter.h"

namespace webext_test {

namespace fs = std::filesystem;
namespace webext = vanu::webext;
using vanu::test::pump_for;
using vanu::test::pump_until;

// Parent folders are created first, so nested paths in a fixture can be written directly. Binary
// mode keeps the text byte for byte, and a failed open writes nothing without throwing.
inline void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A tab as the host would give one: a web view in a window.
class TestTab : public webext::ExtTab {
public:
    // The view is not owned; it belongs to the window that TearDown destroys.
    explicit TestTab(WebKitWebView* view) : view_(view) {}
    WebKitWebView* web_view() const override { return view_; }
    // Gives nullopt while the view has no URI yet, for example before its first load.
    std::optional<std::string> url() const override {
        const char* uri = webkit_web_view_get_uri(view_);
        return uri ? std::optional<std::string>(uri) : std::nullopt;
    }

private:
    WebKitWebView* view_;
};

class EngineTest : public ::testing::Test {
protected:
    // Guarded by a function-local static flag, so the environment, GTK and the shared web context
    // are set up once per process, however many suites derive from this fixture. The temporary
    // home is static too, so it lasts until exit.
    static void SetUpTestSuite() {
        static bool started = false;
        if (started) return;
        started = true;
        static vanu::test::TempDir home("vanu-webext-home");
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
        // The environment variables are set before GTK and the web context start, so anything that
        // reads them at start-up sees the temporary home.
        gtk_init(nullptr, nullptr);
        vanu::platform::mark_main_thread();
        vanu::platform::WebContextOptions options;
        options.identifier = "vanu-webext-test";
        options.ephemeral = true;
        vanu::platform::configure_web_context(std::move(options));
    }

    // Each test gets a fresh non-persistent controller and registers a "test" API namespace on it,
    // so no API state carries over from one test to the next.
    void SetUp() override {
        controller_ = std::make_unique<webext::Controller>(webext::ControllerConfig::non_persistent());
        // A namespace that answers with what it was told and who told it.
        controller_->apis().add("test", [this](const webext::ApiCall& call, webext::Reply reply) {
            // Every call is recorded before it is answered, failing ones included, so a test can
            // check the arguments afterwards.
            calls_.push_back(call);
            // "fail" rejects with the dumped arguments, so args [1, "x"] give the message "It
            // failed: [1,\"x\"]".
            if (call.method == "fail") return reply.reject("It failed: " + call.args.dump());
            // A sender with no tab is reported with tab -1; kind is sent as the enum's integer
            // value.
            nlohmann::json who = {{"kind", static_cast<int>(call.sender.kind)},
                                  {"url", call.sender.url},
                                  {"top", call.sender.top_frame},
                                  {"tab", call.sender.tab ? controller_->tab_id(call.sender.tab) : -1},
                                  {"world", call.sender.world}};
            // "later" answers from a task posted to the main thread, after the handler has
            // returned; the reply is captured by copy so it still exists when that task runs.
            if (call.method == "later") {
                vanu::platform::post_to_main_thread([reply, who] { reply.resolve({{"later", true}, {"who", who}}); });
                return;
            }
            reply.resolve({{"method", call.method}, {"args", call.args}, {"who", who}});
        });
    }

    // Windows, and the views inside them, are destroyed before the controller is reset; tabs_ is
    // only released with the fixture.
    void TearDown() override {
        for (GtkWidget* w : windows_) gtk_widget_destroy(w);
        windows_.clear();
        controller_.reset();
    }

    // Writes `files` (path -> text) as extension folder `name` and reads it.
    std::shared_ptr<const webext::Extension> write_extension(const std::string& name,
                                                             const std::map<std::string, std::string>& files) {
        // Each extension gets its own folder under root_, so names must differ within one test.
        const fs::path dir = fs::path(root_.path()) / name;
        for (const auto& [path, text] : files) put(dir / path, text);
        // A read failure is recorded as a test failure, and nullptr is returned so the test can go
        // on.
        auto read = webext::Extension::read(dir.string());
        EXPECT_TRUE(read) << name << ": " << (read ? "" : read.error());
        return read ? *read : nullptr;
    }

    // Loads the extension under the host label `label`, with everything granted.
    std::shared_ptr<webext::Context> load(const std::shared_ptr<const webext::Extension>& ext,
                                          const std::string& label) {
        // Every requested permission and match pattern is granted explicitly before loading, so no
        // test meets a permission prompt or denial.
        auto context = webext::Context::for_extension(ext);
        EXPECT_TRUE(context->set_unique_identifier(label));
        EXPECT_TRUE(context->set_base_url("webkit-extension://" + label + "/"));
        for (const auto& p : ext->requested_permissions())
            context->set_permission_status(p, webext::PermissionStatus::GrantedExplicitly);
        for (const auto& p : ext->all_requested_match_patterns())
            context->set_permission_status(p, webext::PermissionStatus::GrantedExplicitly);
        // A failed load is recorded, yet the context is still returned.
        auto loaded = controller_->load(context);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        // Files limited to some pages go to none until the filter that judges the asking document is in force.
        EXPECT_TRUE(
            pump_until([&] { return !webext::web_accessible_filter_pending(label); }, std::chrono::seconds(30)));
        return context;
    }

    // A tab of the controller in a shown window.
    WebKitWebView* open_tab(const webext::WebViewConfig& config) {
        // The view is shown in a real 800x600 window and only then announced to the controller.
        // The fixture keeps its own shared reference to the tab.
        WebKitWebView* view = webext::make_web_view(config);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        windows_.push_back(window);
        auto tab = std::make_shared<TestTab>(view);
        tabs_.push_back(tab);
        controller_->did_open_tab(tab);
        return view;
    }
    WebKitWebView* open_tab() { return open_tab(controller_->make_web_view_config()); }

    static bool load_page(WebKitWebView* view, const std::string& url) { return vanu::test::load_and_wait(view, url); }

    // Runs `body` as an async function in the view's top frame, in `world` ("" = the page's), and
    // gives the JSON of its result, or "error: ..." when it threw.
    static std::string run(WebKitWebView* view, const std::string& body, const std::string& world = "",
                           std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        // Out is shared by run and the callback. A heap copy of the shared_ptr travels as user
        // data and is freed by the callback, so Out outlives run even when the limit passes first.
        struct Out {
            bool done = false;
            std::string text;
        };
        auto out = std::make_shared<Out>();
        // A null world name runs the body in the page's own world.
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<Out>> holder(static_cast<std::shared_ptr<Out>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
                // No value means the call failed; "?" stands in when no GError was given.
                if (!value) {
                    (*holder)->text = std::string("error: ") + (error ? error->message : "?");
                    g_clear_error(&error);
                } else {
                    // A result with no JSON form, such as undefined, yields the text "undefined".
                    char* json = jsc_value_to_json(value, 0);
                    (*holder)->text = json ? json : "undefined";
                    g_free(json);
                    g_object_unref(value);
                }
                (*holder)->done = true;
            },
            new std::shared_ptr<Out>(out));
        // The result of pump_until is ignored: on timeout the text is still empty.
        pump_until([&] { return out->done; }, limit);
        return out->text;
    }

    static nlohmann::json run_json(WebKitWebView* view, const std::string& body, const std::string& world = "",
                                   std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const std::string text = run(view, body, world, limit);
        // Parsing does not throw. Text that is not JSON, such as "error: ..." or an empty timeout
        // result, comes back as a JSON string.
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded()) return text;
        return value;
    }

    // Waits until `expression` (evaluated in the page) is truthy.
    static bool wait_for(WebKitWebView* view, const std::string& expression, const std::string& world = "") {
        // The !! makes the answer exactly "true" or "false". Each poll runs a fresh script, and
        // the wait uses pump_until's default limit.
        return pump_until([&] { return run(view, "return !!(" + expression + ");", world) == "true"; });
    }

    // A per-fixture temporary folder that holds the extension folders written by write_extension.
    vanu::test::TempDir root_{"vanu-webext-ext"};
    std::unique_ptr<webext::Controller> controller_;
    // Grows over a whole test and is never cleared within it, so indexes count from the test's
    // first call.
    std::vector<webext::ApiCall> calls_;
    std::vector<GtkWidget*> windows_;
    std::vector<std::shared_ptr<TestTab>> tabs_;
};

}  // namespace webext_test
