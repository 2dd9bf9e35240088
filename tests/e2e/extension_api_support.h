// A small host for the extension API tests: the engine's controller with the API handlers, one
// window of real web views as its tabs, a delegate that grants and records, fixture extensions
// written to a temporary folder, and a loopback site for the tabs.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command_bridge_fixture.h"
#include "fake_dbus_services.h"
#include "http_server.h"
#include "main_loop.h"
#include "platform/base/main_thread.h"
#include "platform/web/web_context.h"
#include "temp_dir.h"
#include "webext/api/extension_apis.h"
#include "webext/context.h"
#include "webext/controller.h"
#include "webext/engine_internal.h"
#include "webext/extension.h"
#include "webext/web_view_config.h"

namespace ext_api_test {

using nlohmann::json;
using vanu::test::pump_until;
namespace webext = vanu::webext;

// TestTab keeps a weak_ptr to TestWindow, and its window-using methods are defined after this
// class.
class TestWindow;

class TestTab : public webext::ExtTab {
public:
    // The tab keeps only a weak reference to its view; the GTK window holding the view owns it.
    TestTab(WebKitWebView* view, const std::shared_ptr<TestWindow>& window) : window_(window) {
        g_weak_ref_init(&view_, view);
    }
    ~TestTab() override { g_weak_ref_clear(&view_); }
    std::shared_ptr<webext::ExtWindow> window() const override;
    WebKitWebView* web_view() const override {
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
        // g_weak_ref_get returns a strong reference, which is dropped at once. The returned
        // pointer is borrowed, and it is null once the view has been finalized.
        if (view) g_object_unref(view);  // the window keeps it
        return view;
    }
    std::optional<std::string> url() const override {
        auto* view = web_view();
        // A view that is gone, or one with no address, gives nullopt.
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri ? std::optional<std::string>(uri) : std::nullopt;
    }
    std::optional<std::string> title() const override {
        auto* view = web_view();
        const char* text = view ? webkit_web_view_get_title(view) : nullptr;
        return text ? std::optional<std::string>(text) : std::nullopt;
    }
    bool is_selected() const override;
    bool is_loading_complete() const override {
        auto* view = web_view();
        // A view that is gone counts as not finished loading.
        return view && !webkit_web_view_is_loading(view);
    }

private:
    // mutable because g_weak_ref_get takes a non-const pointer, and these methods are const.
    mutable GWeakRef view_;
    // Weak, so the window's shared tab list and this back-pointer form no cycle.
    std::weak_ptr<TestWindow> window_;
};

class TestWindow : public webext::ExtWindow {
public:
    std::vector<std::shared_ptr<webext::ExtTab>> tabs() const override { return tabs_; }
    std::shared_ptr<webext::ExtTab> active_tab() const override {
        // Any out-of-range index, including 0 when there are no tabs, gives nullptr.
        return active_ < tabs_.size() ? tabs_[active_] : nullptr;
    }
    std::vector<std::shared_ptr<webext::ExtTab>> tabs_;
    std::size_t active_ = 0;
};

inline std::shared_ptr<webext::ExtWindow> TestTab::window() const { return window_.lock(); }
inline bool TestTab::is_selected() const {
    auto window = window_.lock();
    // Compares by identity: only the exact tab object that the window holds as active is selected.
    return window && window->active_tab().get() == this;
}

// Grants every request at once, opens no tabs, and notes what it was asked.
class TestDelegate : public webext::ControllerDelegate {
public:
    // The one test window is the only window the controller ever sees open or focused.
    std::vector<std::shared_ptr<webext::ExtWindow>> open_windows(webext::Context&) override { return {window}; }
    std::shared_ptr<webext::ExtWindow> focused_window(webext::Context&) override { return window; }
    void prompt_for_permissions(webext::Context&, const std::set<std::string>& asked,
                                const std::shared_ptr<webext::ExtTab>&, const webext::PermissionsDone& done) override {
        // The asked set is recorded as a JSON array, then granted in full with no error.
        prompts.push_back(json(asked));
        done(asked, std::nullopt);
    }
    void prompt_for_match_patterns(webext::Context&, const std::set<std::string>& asked,
                                   const std::shared_ptr<webext::ExtTab>&,
                                   const webext::PermissionsDone& done) override {
        prompts.push_back(json(asked));
        done(asked, std::nullopt);
    }
    void open_options_page(webext::Context& context,
                           const std::function<void(std::optional<std::string>)>& done) override {
        // Records which extension asked for its options page, by its unique identifier.
        options_pages.push_back(context.unique_identifier());
        done(std::nullopt);
    }
    void open_new_tab(
        const webext::NewTabOptions& options, webext::Context&,
        const std::function<void(std::shared_ptr<webext::ExtTab>, std::optional<std::string>)>& done) override {
        new_tabs.push_back(options.url);
        // Records the address but returns no tab, so callers get a null tab without an error.
        done(nullptr, std::nullopt);
    }

    // Set by start_controller to each new window.
    std::shared_ptr<TestWindow> window;
    std::vector<json> prompts;
    std::vector<std::string> options_pages;
    std::vector<std::string> new_tabs;
};

using Files = std::map<std::string, std::string>;

class ExtensionApiTest : public ::testing::Test {
protected:
    // The toolkit is started once for the whole suite, not per test.
    static void SetUpTestSuite() { bridge_test::start_toolkit_once("vanu-ext-test"); }

    void SetUp() override {
        server_.page("/page.html", kPage);
        server_.page("/other.html", "<!doctype html><title>Other page</title><p>other</p>");
        start_controller(temp_.file("extension-data"));
    }

    void TearDown() override {
        // The windows holding tab views go first, then the extension pages' own references, then
        // the controller.
        for (GtkWidget* window : gtk_windows_) gtk_widget_destroy(window);
        for (WebKitWebView* view : page_views_) g_object_unref(view);
        stop_controller();
    }

    // Persistent with a storage folder; non-persistent without one.
    void start_controller(const std::string& storage_folder) {
        // An empty folder gives a non-persistent controller. Otherwise a fixed identifier is used,
        // so a restart on the same folder finds the same stored data.
        auto config = storage_folder.empty()
                          ? webext::ControllerConfig::non_persistent()
                          : webext::ControllerConfig::with_identifier("6B1F0C52-7A0E-4C55-9E57-56414E550001");
        config.storage_folder = storage_folder;
        controller_ = std::make_unique<webext::Controller>(std::move(config));
        webext::ApiEnvironment environment;
        environment.notification_sender = {"Vanu Test", "vanu-ext-test", ""};
        environment.ui_locale = "en_US";
        // Built on *controller_, so stop_controller resets it before the controller.
        apis_ = std::make_unique<webext::ExtensionApis>(*controller_, environment);
        // Each start gets a new, empty window, so tabs opened under an earlier controller are not
        // carried over.
        window_ = std::make_shared<TestWindow>();
        delegate_.window = window_;
        // The delegate is set before the window is announced, so the controller can already ask it
        // about windows.
        controller_->set_delegate(&delegate_);
        controller_->did_open_window(window_);
        controller_->did_focus_window(window_);
    }

    void stop_controller() {
        apis_.reset();
        controller_.reset();
    }

    // Writes the files under a folder named `id` and loads the extension with everything it asks
    // for granted; waits for its background to finish loading.
    std::shared_ptr<webext::Context> load_extension(const std::string& id, const Files& files,
                                                    bool wait_for_background = true) {
        // Each extension is written under its own id, so reloading an id rewrites the same folder.
        const std::string folder = temp_.file("extensions/" + id);
        const std::string worker = service_worker_of(files);
        for (const auto& [path, text] : files) {
            std::filesystem::create_directories(std::filesystem::path(folder + "/" + path).parent_path());
            // Binary mode writes the text byte for byte. Only the manifest's service worker gets
            // the probe appended.
            std::ofstream(folder + "/" + path, std::ios::binary) << text << (path == worker ? kWorkerProbe : "");
        }
        auto extension = webext::Extension::read(folder);
        EXPECT_TRUE(extension) << (extension ? "" : extension.error());
        if (!extension) return nullptr;
        auto context = webext::Context::for_extension(*extension);
        context->set_unique_identifier(id);
        // Every requested permission and match pattern is granted explicitly, so no prompt is
        // needed during the tests.
        for (const auto& permission : (*extension)->requested_permissions())
            context->set_permission_status(permission, webext::PermissionStatus::GrantedExplicitly);
        for (const auto& pattern : (*extension)->all_requested_match_patterns())
            context->set_permission_status(pattern, webext::PermissionStatus::GrantedExplicitly);
        auto loaded = controller_->load(context);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        // A background that never becomes ready fails the test after pump_until's default bound.
        if (wait_for_background && !(*extension)->background().empty()) {
            EXPECT_TRUE(pump_until([&] { return context->internal_state()->background_ready; })) << id;
        }
        if (WebKitWebView* background = context->background_web_view(); background && !worker.empty()) {
            // Until the view goes: another may take its address.
            if (worker_folders().insert_or_assign(background, folder).second)
                g_object_weak_ref(
                    G_OBJECT(background),
                    +[](gpointer, GObject* gone) { worker_folders().erase(reinterpret_cast<WebKitWebView*>(gone)); },
                    nullptr);
        }
        return context;
    }

    // A tab of the window showing `url`, after its load has finished.
    WebKitWebView* open_tab(const std::string& url) {
        // The configuration comes from the controller, so the tab's view takes part in the
        // extensions' content handling.
        webext::WebViewConfig config = controller_->make_web_view_config();
        WebKitWebView* view = webext::make_web_view(config);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        gtk_windows_.push_back(window);
        auto tab = std::make_shared<TestTab>(view, window_);
        window_->tabs_.push_back(tab);
        // The controller learns of the tab before the load, so it is known while its page loads.
        controller_->did_open_tab(tab);
        EXPECT_TRUE(load(view, url)) << url;
        return view;
    }

    // Loads and waits for the load to finish. The handler writes to a local flag, so it is
    // disconnected before returning.
    static bool load(WebKitWebView* view, const std::string& url) {
        bool finished = false;
        gulong id = g_signal_connect(view, "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                     }),
                                     &finished);
        webkit_web_view_load_uri(view, url.c_str());
        const bool ok = pump_until([&] { return finished; });
        g_signal_handler_disconnect(view, id);
        return ok;
    }

    int tab_id(WebKitWebView* view) { return controller_->tab_id(controller_->tab_for_web_view(view)); }

    // One of the extension's own pages (a popup or options page), loaded.
    WebKitWebView* open_extension_page(const std::shared_ptr<webext::Context>& context, const std::string& path) {
        auto config = context->web_view_config();
        EXPECT_TRUE(config.has_value());
        WebKitWebView* view = webext::make_web_view(*config);
        // Extension pages are in no container, so their floating reference is sunk here and
        // released in TearDown.
        g_object_ref_sink(view);
        page_views_.push_back(view);
        EXPECT_TRUE(load(view, context->url_for(path))) << path;
        return view;
    }

    // The service worker named in a fixture's manifest, "" when it has none.
    static std::string service_worker_of(const Files& files) {
        auto manifest = files.find("manifest.json");
        if (manifest == files.end()) return {};
        // Parsing with exceptions off gives a discarded value for bad JSON. That, a non-object, or
        // a missing or non-string worker all yield "".
        const json parsed = json::parse(manifest->second, nullptr, false);
        const json* worker = parsed.is_object() && parsed.contains("background") && parsed["background"].is_object() &&
                                     parsed["background"].contains("service_worker")
                                 ? &parsed["background"]["service_worker"]
                                 : nullptr;
        return worker && worker->is_string() ? worker->get<std::string>() : std::string();
    }

    // Appended to each fixture service worker (one line, so that its own lines stay): runs a module
    // the test writes into the extension, so that `run` reaches the worker's global as it reaches a
    // page's, under the extension's own policy.
    static constexpr const char* kWorkerProbe =
        "\n;__vanuExt.addListener((n, a) => n === 'test.run' ? import(a[0]).then((m) => m.default())"
        ".then((value) => ({value}), (e) => ({error: String(e && e.message || e)})) : undefined);\n";

    // Background views that hold a service worker, and the folder of its extension.
    static std::map<WebKitWebView*, std::string>& worker_folders() {
        // A function-local static shared by all tests in the process; the weak references clear
        // its stale entries.
        static std::map<WebKitWebView*, std::string> folders;
        return folders;
    }

    // Runs `body` as an async function in the view's world ("" = the page's own; the service
    // worker's global for a background that holds one) and gives its JSON-encoded result.
    static json run(WebKitWebView* view, const std::string& body, const std::string& world = "") {
        // A named world always runs in the view itself, even for a worker background.
        auto worker = world.empty() ? worker_folders().find(view) : worker_folders().end();
        if (worker == worker_folders().end()) return run_here(view, body, world);
        // Each run gets a new module name, so an import never returns an earlier run's cached
        // module.
        static int runs = 0;
        const std::string name = "__test_run_" + std::to_string(++runs) + ".js";
        std::ofstream(worker->second + "/" + name, std::ios::binary) << "export default async function () {\n"
                                                                     << body << "\n}\n";
        // The module is imported by its path from the extension's root, where it was just written.
        json out = run_here(view, "return await __vanuExt.dispatch('test.run', ['/" + name + "']);");
        // A worker error takes the same scriptError shape that run_here gives for a failed call.
        if (out.is_object() && out.contains("error")) return json{{"scriptError", out["error"]}};
        return out.is_object() && out.contains("value") ? out["value"] : json(nullptr);
    }

    static json run_here(WebKitWebView* view, const std::string& body, const std::string& world = "") {
        struct Outcome {
            bool done = false;
            std::string text;
        };
        // The callback can fire after run_here has returned on its 3 s bound. The outcome is
        // therefore shared, and a heap copy of the shared_ptr is handed over and freed in the
        // callback.
        auto outcome = std::make_shared<Outcome>();
        // A length of -1 means the body is NUL-terminated. A null world means the page's own
        // script world.
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    (*holder)->text = json{{"scriptError", error ? error->message : "?"}}.dump();
                    g_clear_error(&error);
                } else {
                    // A value with no JSON form, such as undefined, gives null here, and it is
                    // recorded as "null".
                    char* text = jsc_value_to_json(value, 0);
                    (*holder)->text = text ? text : "null";
                    g_free(text);
                    g_object_unref(value);
                }
                (*holder)->done = true;
            },
            new std::shared_ptr<Outcome>(outcome));
        // A call into a document that navigates away never answers: give up on it, so waits retry.
        pump_until([&] { return outcome->done; }, std::chrono::seconds(3));
        auto parsed = json::parse(outcome->text, nullptr, false);
        // Text that is not JSON is returned as a JSON string, so callers still get a value.
        return parsed.is_discarded() ? json(outcome->text) : parsed;
    }

    // Waits until the page's root element carries data-<key> (JSON written by a script) and gives it.
    static json wait_for_data(WebKitWebView* view, const std::string& key) {
        json value;
        const std::string body = "const v = document.documentElement.dataset[" + json(key).dump() +
                                 "]; return v === undefined ? '__none__' : JSON.parse(v);";
        pump_until([&] {
            value = run(view, body);
            return value != "__none__";
        });
        EXPECT_NE(value, "__none__") << "data-" << key << " never set";
        return value;
    }

    // Waits for a condition evaluated in the view (an expression), true when it held.
    static bool wait_for(WebKitWebView* view, const std::string& expression, const std::string& world = "") {
        // !! coerces the expression to a boolean. A failed or timed-out run never equals true, so
        // it just retries.
        return pump_until([&] { return run(view, "return !!(" + expression + ");", world) == true; });
    }

    // The page posts 'hi' every 50 ms until a message from the content side arrives, then shows
    // the reply in its title. pageSecret is a value only the page's own world defines.
    static constexpr const char* kPage =
        "<!doctype html><title>Test page</title><p id=p>page</p><script>"
        "window.pageSecret = 'from the page';"
        "let replied = false;"
        "window.addEventListener('message', (e) => {"
        "  if (e.data && e.data.from === 'content') { replied = true; document.title = 'reply:' + e.data.reply; }"
        "});"
        "const timer = setInterval(() => { if (replied) clearInterval(timer);"
        "  else window.postMessage({from: 'page', text: 'hi'}, '*'); }, 50);"
        "</script>";

    vanu::test::TempDir temp_{"vanu-ext-api"};
    vanu::test::HttpServer server_{"127.0.0.1"};
    TestDelegate delegate_;
    std::shared_ptr<TestWindow> window_;
    // Declared after delegate_, so it is destroyed first, while the delegate it points to still
    // exists. apis_, declared after it, is destroyed before it.
    std::unique_ptr<webext::Controller> controller_;
    std::unique_ptr<webext::ExtensionApis> apis_;
    std::vector<GtkWidget*> gtk_windows_;
    std::vector<WebKitWebView*> page_views_;
};

}  // namespace ext_api_test
