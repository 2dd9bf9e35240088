// A page's alert, confirm and prompt in the real program: each comes up as a window of its own,
// answered with real key presses, and the page gets the answer only then.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/window/script_dialogs.h"
#include "desktop_windows_support.h"
#include "http_server.h"
#include "main_loop.h"
#include "message_dialogs.h"
#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "status_notifier_watcher.h"

namespace {

using namespace desktop_test;
using vanu::test::HttpRequest;
using vanu::test::HttpServer;
using vanu::test::pump_for;
using vanu::test::pump_until;
using vanu::test::StatusNotifierWatcher;
using vanu::test::test_config;
using vanu::test::TrayHost;

struct DialogCase {
    // A JSON string, so alert's undefined shows up as the quoted word "undefined".
    const char* call;               // what the page runs; its value is reported as JSON
    std::vector<std::string> keys;  // what the user does in the dialog, as xdotool commands
    const char* answer;
};

// The page runs the calls one after another, each once the previous one was answered, and says
// before each call that it is about to make it.
std::string dialog_page() {
    // The calls come as percent-encoded JSON in the URL hash. Each fetch is awaited, so /asking
    // for call i arrives before the dialog, and /answer arrives only once eval returns.
    // JSON.stringify(undefined) gives undefined, not text, so an undefined value is sent as the
    // string 'undefined'.
    return R"(<!doctype html><html><head><title>Dialogs</title></head><body><script>
      const calls = JSON.parse(decodeURIComponent(location.hash.slice(1)));
      addEventListener('load', () => setTimeout(async () => {
        for (let i = 0; i < calls.length; ++i) {
          await fetch('/asking?i=' + i);
          const value = eval(calls[i]);
          await fetch('/answer?i=' + i + '&value=' + encodeURIComponent(JSON.stringify(value === undefined ? 'undefined' : value)));
        }
      }, 300));
    </script></body></html>)";
}

TEST(ScriptDialogs, EachDialogIsAWindowAnsweredByTheKeysPressedInIt) {
    const DialogCase cases[] = {
        {"alert('Hello')", {"key Return"}, R"("undefined")"},
        {"confirm('Sure?')", {"key Return"}, "true"},
        {"confirm('Sure?')", {"key Escape"}, "false"},
        {"prompt('Name?', 'Ada')", {"key Return"}, R"("Ada")"},
        {"prompt('Name?', 'Ada')", {"key ctrl+a", "type Grace", "key Return"}, R"("Grace")"},
        {"prompt('Name?', 'Ada')", {"key ctrl+a BackSpace Return"}, R"("")"},
        {"prompt('Name?', 'Ada')", {"key Escape"}, "null"},
        {"prompt('Name?')", {"type x", "key Return"}, R"("x")"},
    };
    // The call strings from the cases, in order, become the array the page reads from its hash.
    nlohmann::json calls = nlohmann::json::array();
    for (const DialogCase& c : cases) calls.push_back(c.call);

    HttpServer server;
    server.page("/", dialog_page());
    std::string hash;
    // Every byte of the JSON is percent-encoded, not only unsafe ones, so the hash survives the
    // URL unchanged and decodeURIComponent on the page restores it. For example, '[' is 0x5B and
    // becomes %5B: the high nibble 5 comes first, then the low nibble B.
    for (char ch : calls.dump()) {
        static const char* hex = "0123456789ABCDEF";
        hash += '%';
        hash += hex[(static_cast<unsigned char>(ch) >> 4) & 15];
        hash += hex[static_cast<unsigned char>(ch) & 15];
    }
    AppProcess app(test_config(server.url("/#") + hash));
    app.start();
    ASSERT_TRUE(app.wait_visible(20s)) << app.stderr_text();
    // The main window's id is kept so each dialog can be told apart from it as a new window.
    const std::string main_window = app.visible_windows().front();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const DialogCase& c = cases[i];
        SCOPED_TRACE(std::string(c.call) + " answered with " + c.keys.front());
        // Waiting for the (i+1)-th /asking ties each dialog to its own call, since the page asks
        // again only after the previous answer.
        ASSERT_TRUE(server.wait_for("/asking", i + 1)) << app.stderr_text();
        std::string dialog = wait_new_window(app, {main_window});
        ASSERT_FALSE(dialog.empty()) << "no dialog came up\n" << app.stderr_text();
        // The count is still i: the page's eval has not returned while the dialog is open.
        EXPECT_EQ(server.count("/answer"), i) << "the page waits while its dialog is open";
        ASSERT_TRUE(press_in(dialog, c.keys)) << "the dialog never got the focus";
        auto answer = server.wait_for_next("/answer", i);
        ASSERT_TRUE(answer) << app.stderr_text();
        EXPECT_EQ(answer->param("i"), std::to_string(i));
        EXPECT_EQ(answer->param("value"), c.answer);
        // Each dialog must be gone before the next case, or wait_new_window could pick it up
        // again.
        EXPECT_TRUE(wait_until([&] { return !is_visible(app, dialog); }, 5s)) << "the dialog stays after its answer";
    }
    // After all the cases, only the main window is left on screen.
    EXPECT_EQ(app.visible_windows(), std::vector<std::string>{main_window});
}

// A page with a title and a script.
std::string titled_page(const std::string& title, const std::string& script) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body><script>" + script +
           "</script></body></html>";
}

// The visible window of the program that is a dialog of `parent`, once one comes up.
std::string wait_dialog_of(AppProcess& app, const std::string& parent, std::chrono::milliseconds limit = 15s) {
    // Any visible window whose transient parent is `parent` counts. If there are several, the last
    // one listed wins. On timeout the result is empty.
    std::string found;
    wait_until(
        [&] {
            for (const std::string& id : app.visible_windows())
                if (transient_parent(id) == parent) found = id;
            return !found.empty();
        },
        limit);
    return found;
}

// An alert in a popup holds the popup only: the main window still answers the user (here its
// close, which hides it). The page of either cannot run meanwhile, as both share one web process.
TEST(ScriptDialogs, ADialogHoldsOnlyItsOwnWindow) {
    HttpServer server;
    // The popup request is sized, so it opens as an in-app window without new_window.
    server.page("/", titled_page("Main",
                                 "const engineOpen = window.open.bind(window);"
                                 "addEventListener('load', () => setTimeout(() => "
                                 "engineOpen('/popup', 'p', 'width=420,height=300'), 300));"));
    // /asking marks the moment just before the alert. /answered can only come after the alert
    // returns.
    server.page("/popup", titled_page("Popup",
                                      "addEventListener('load', () => setTimeout(async () => {"
                                      "  await fetch('/asking'); alert('held'); fetch('/answered');"
                                      "}, 300));"));
    // With hide_on_close, alt+F4 hides the main window instead of ending the program, so the popup
    // and its dialog stay to be checked.
    AppProcess app(test_config(server.url("/"), {{"hide_on_close", true}}));
    app.start();
    ASSERT_TRUE(app.wait_visible(20s)) << app.stderr_text();
    const std::string main_window = app.visible_windows().front();
    ASSERT_TRUE(server.wait_for("/asking")) << app.stderr_text();
    std::string popup;
    // The popup is the visible window that is neither the main window nor a dialog, that is, one
    // with no transient parent.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const std::string& id : app.visible_windows())
                if (id != main_window && transient_parent(id).empty()) popup = id;
            return !popup.empty();
        },
        10s));
    const std::string dialog = wait_dialog_of(app, popup);
    ASSERT_FALSE(dialog.empty()) << "the alert comes up as the popup's dialog\n" << app.stderr_text();

    ASSERT_TRUE(press_in(main_window, {"key alt+F4"}));
    EXPECT_TRUE(wait_until([&] { return !is_visible(app, main_window); }, 5s))
        << "the main window answers its close while the popup's alert is open";
    EXPECT_TRUE(is_visible(app, dialog));
    // The alert still holds the popup's script, so nothing has been answered yet.
    EXPECT_EQ(server.count("/answered"), 0u);

    ASSERT_TRUE(press_in(dialog, {"key Return"}));
    ASSERT_TRUE(server.wait_for("/answered")) << app.stderr_text();
}

// Whether `upper` lies above `lower` in the window manager's stacking order.
bool stacked_above(const std::string& upper, const std::string& lower) {
    // _NET_CLIENT_LIST_STACKING lists windows from bottom to top, so a later position means
    // higher. The ids are hex and are turned into decimal to match the program's window ids; for
    // example, 0x1a00003 becomes 27262979.
    std::string list = run_command("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
    std::vector<std::string> order;
    for (std::size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2))
        order.push_back(std::to_string(std::stoul(list.substr(at), nullptr, 16)));
    auto up = std::find(order.begin(), order.end(), upper), low = std::find(order.begin(), order.end(), lower);
    // A window missing from the list is never reported as above.
    return up != order.end() && low != order.end() && up > low;
}

// An alert while the page loads, before its window is shown: the dialog waits for the window (in
// the tray until the tray shows it; otherwise until the reveal after three seconds), comes up above
// it, and once answered the window is on screen and the page goes on.
TEST(ScriptDialogs, ADialogForAHiddenWindowComesUpWithItAndAboveIt) {
    for (bool in_tray : {true, false}) {
        SCOPED_TRACE(in_tray ? "started to the tray" : "revealed after three seconds");
        HttpServer server;
        // The synchronous request blocks the script until the server has logged /asking, so the
        // alert comes while the document is still loading.
        server.page("/", titled_page("Loading",
                                     "const x = new XMLHttpRequest(); x.open('GET', '/asking', false); x.send();"
                                     "alert('during the load'); fetch('/answered');"));
        std::optional<StatusNotifierWatcher> watcher;
        nlohmann::json window = nlohmann::json::object(), top = nlohmann::json::object();
        if (in_tray) {
            // The watcher is created before the app starts, only for the tray run.
            watcher.emplace();
            window["start_to_tray"] = true;
            // The tray is turned on for Linux only, the platform under test.
            top["system_tray"] = {{"macos", false}, {"linux", true}, {"windows", false}};
        }
        AppProcess app(test_config(server.url("/"), window, top));
        app.start();
        ASSERT_TRUE(server.wait_for("/asking")) << app.stderr_text();
        if (in_tray) {
            auto item = watcher->wait_for_item();
            ASSERT_TRUE(item);
            std::this_thread::sleep_for(1500ms);  // nothing is to come up by itself
            EXPECT_TRUE(app.visible_windows().empty()) << "a dialog came up for a window in the tray";
            // The click on the tray item's Show entry is expected to return an empty string.
            EXPECT_EQ(TrayHost(*item).click("Show"), "");
        }
        std::string main_window;
        // The main window is the visible one with no transient parent; the dialog has one.
        ASSERT_TRUE(wait_until(
            [&] {
                for (const std::string& id : app.visible_windows())
                    if (transient_parent(id).empty()) main_window = id;
                return !main_window.empty();
            },
            10s))
            << app.stderr_text();
        const std::string dialog = wait_dialog_of(app, main_window);
        ASSERT_FALSE(dialog.empty()) << "the dialog comes up with its window\n" << app.stderr_text();
        // The stacking order is polled for up to 3 s rather than read once, as the window manager
        // may restack after the dialog appears.
        EXPECT_TRUE(wait_until([&] { return stacked_above(dialog, main_window); }, 3s))
            << "the dialog is above its window";
        EXPECT_EQ(trimmed(run_command("xdotool getactivewindow")), dialog) << "the dialog has the focus";

        ASSERT_TRUE(press_in(dialog, {"key Return"}));
        ASSERT_TRUE(server.wait_for("/answered")) << app.stderr_text();
        EXPECT_TRUE(wait_until([&] { return !is_visible(app, dialog); }, 5s));
        EXPECT_TRUE(is_visible(app, main_window)) << "the window stays on screen";
    }
}

// The dialogs of a web view in this process: their buttons, field and language, and what becomes of
// a dialog whose window goes away.
class ScriptDialogWindows : public testing::Test {
protected:
    // GTK is set up once for the whole suite, and the main thread is marked before any platform
    // call.
    static void SetUpTestSuite() {
        gtk_init(nullptr, nullptr);
        vanu::platform::mark_main_thread();
    }

    static GtkWidget* open_dialog() { return vanu::test::open_message_dialog(); }

    // Response 1000 marks the accepting button. Its parent box holds all the buttons in the order
    // the test reads as left to right. With no such button the list is empty. Widgets in the box
    // that are not buttons are skipped.
    static std::vector<std::string> button_labels(GtkWidget* dialog) {
        std::vector<std::string> labels;
        // The buttons sit together in one box: the accepting button's.
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1000);
        if (!ok) return labels;
        GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ok)));
        for (GList* at = buttons; at; at = at->next)
            if (GTK_IS_BUTTON(at->data)) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(at->data)));
        // g_list_free releases only the list, not the widgets it points to.
        g_list_free(buttons);
        return labels;
    }

    // Searches depth first and gives the first entry found, or null if the tree has none.
    static GtkWidget* find_entry(GtkWidget* widget) {
        if (GTK_IS_ENTRY(widget)) return widget;
        if (!GTK_IS_CONTAINER(widget)) return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        GtkWidget* found = nullptr;
        for (GList* at = children; at && !found; at = at->next) found = find_entry(GTK_WIDGET(at->data));
        g_list_free(children);
        return found;
    }

    // The script is evaluated with no callback, so nothing waits for its result. The scripts here
    // wrap the dialog in setTimeout, so the evaluation ends before the dialog opens.
    static void run(WebKitWebView* view, const std::string& script) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
};

TEST_F(ScriptDialogWindows, ChineseButtonsOneForAlertAndAFieldForPrompt) {
    // The language is set before the application and its dialog texts are built, so the buttons
    // come out in Chinese.
    setenv("LANGUAGE", "zh_CN", 1);
    HttpServer server;
    server.page("/", "<!doctype html><title>Page</title><p>page");
    vanu::platform::ApplicationIdentity identity;
    identity.product_name = "Dialog Test";
    identity.identifier = "app.vanu.dialogtest";
    auto app = vanu::platform::ApplicationBuilder().build(identity);
    ASSERT_TRUE(app.ok()) << app.error();
    vanu::platform::WindowOptions options;
    options.label = "vanu";
    options.start_url = server.url("/");
    options.page_config_json = "{}";
    options.visible = true;
    options.title = "Main";
    auto window = (*app)->open_window(options);
    ASSERT_TRUE(window.ok()) << window.error();
    // Dialogs are installed on the window before its view is used, so every case below goes
    // through them.
    vanu::script_dialogs::install(**window);
    WebKitWebView* view = (*window)->web_view();
    // The page must have finished loading from this server before scripts are run in it.
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view) && server.count("/") > 0; }, 20s));

    struct Case {
        const char* script;
        std::vector<std::string> buttons;  // left to right
        bool field;
    };
    // The expected buttons: one for alert, and cancel then OK for confirm and prompt.
    const Case cases[] = {
        {"setTimeout(() => alert('a'))", {"好"}, false},
        {"setTimeout(() => confirm('c'))", {"取消", "好"}, false},
        {"setTimeout(() => prompt('p', 'default text'))", {"取消", "好"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        run(view, c.script);
        ASSERT_TRUE(pump_until([] { return open_dialog() != nullptr; }));
        GtkWidget* dialog = open_dialog();
        EXPECT_EQ(button_labels(dialog), c.buttons);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), (*window)->gtk_window())
            << "modal to the page's window";
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        GtkWidget* entry = find_entry(dialog);
        EXPECT_EQ(entry != nullptr, c.field);
        if (entry) {
            int width = 0, height = 0;
            gtk_widget_get_size_request(entry, &width, &height);
            // The prompt's field asks for 260 by 24 and starts filled with the page's default
            // text.
            EXPECT_EQ(width, 260);
            EXPECT_EQ(height, 24);
            EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "default text");
        }
        // Each dialog is cancelled and must be gone before the next case, so open_dialog finds the
        // new one and not the old.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(pump_until([] { return open_dialog() == nullptr; }));
    }
    unsetenv("LANGUAGE");
}

// A view in no window gets a dialog modal to the whole application; a dialog whose window is
// destroyed answers the page as cancelled, so the page goes on.
TEST_F(ScriptDialogWindows, WithoutAWindowAndWhenTheWindowGoes) {
    HttpServer server;
    server.page("/", "<!doctype html><p>page");
    for (bool in_window : {false, true}) {
        SCOPED_TRACE(in_window ? "window destroyed" : "no window");
        // ref_sink takes the floating reference, so the test owns the view whether or not a window
        // holds it. The matching unref is at the end of each run.
        WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        GtkWidget* window = nullptr;
        if (in_window) {
            window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
            gtk_widget_show_all(window);
        }
        ASSERT_TRUE(vanu::platform::install_script_dialogs(
            view, [] { return vanu::script_dialogs::texts_for(vanu::LanguageKind::English); }));
        webkit_web_view_load_uri(view, server.url("/").c_str());
        ASSERT_TRUE(pump_until([&] { return server.count("/") > 0 && !webkit_web_view_is_loading(view); }));
        // The server lives across both runs, so the count so far is the baseline for this run's
        // answer.
        std::size_t answered = server.count("/answered");
        run(view, "setTimeout(() => { const v = confirm('c'); fetch('/answered?v=' + v); })");
        ASSERT_TRUE(pump_until([] { return open_dialog() != nullptr; }));
        GtkWidget* dialog = open_dialog();
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        if (!in_window) {
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
            EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Cancel", "OK"}));
            // Response 1000 is the accepting button, so confirm returns true.
            gtk_dialog_response(GTK_DIALOG(dialog), 1000);
            ASSERT_TRUE(pump_until([&] { return server.count("/answered") > answered; }));
            EXPECT_EQ(server.requests_for("/answered").back().param("v"), "true");
        } else {
            // The extra reference keeps the view alive through its removal from the window. It is
            // dropped after the check.
            g_object_ref(view);
            gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
            // The view lives on; its window and so the dialog go.
            gtk_widget_destroy(window);
            ASSERT_TRUE(pump_until([] { return open_dialog() == nullptr; }));
            ASSERT_TRUE(pump_until([&] { return server.count("/answered") > answered; }));
            // The dialog went with its window, and the page was answered as if cancelled, so
            // confirm gave false.
            EXPECT_EQ(server.requests_for("/answered").back().param("v"), "false");
            g_object_unref(view);
        }
        g_object_unref(view);
        pump_for(std::chrono::milliseconds(50));  // the last view's callbacks run before the next case
    }
}

}  // namespace
