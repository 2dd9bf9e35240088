// The framework's own page commands through the bridge: window operations on the calling window,
// print and developer tools, shell open and the path helpers.
#include <sys/stat.h>

#include <stdexcept>

#include "command_bridge_fixture.h"
#include "platform/application/application.h"
#include "platform/commands/command_table.h"
#include "platform/window/window.h"
#include "temp_dir.h"

namespace bridge_test {
namespace {

using nlohmann::json;

// Adds three helpers to the shared set-up: finding a web view's toplevel GTK window, reading that
// window's GDK state flags, and calling a command that is expected to succeed. Each test still
// gets a fresh loopback server whose origin is granted, plus the recording command handler.
class FrameworkCommands : public BridgeTest {
protected:
    // Views from open_window and open_view both sit inside a GtkWindow, so the toplevel of the
    // view is that window and the cast holds.
    GtkWindow* window_of(WebKitWebView* view) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

    static bool has_state(GtkWindow* window, GdkWindowState flag) {
        // Before the widget is realized it has no GdkWindow, so this reads as "not in that state"
        // instead of failing. The flags form a bit mask, so a window that is both maximized and
        // fullscreen reports each flag.
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
        return w && (gdk_window_get_state(w) & flag);
    }

    // Calls a command that must succeed; returns its value.
    json ok(WebKitWebView* view, const std::string& command, const std::string& args = "{}") {
        // invoke pumps the main loop until the page's promise settles, so the reply has arrived
        // when this returns. On a rejection the value stays a default json (null) and the test
        // carries on with the failure recorded.
        Outcome outcome = invoke(view, command, args);
        EXPECT_TRUE(outcome.ok) << command << " " << args << ": " << outcome.error;
        return outcome.value;
    }
};

TEST_F(FrameworkCommands, WindowOperationsActOnTheCallingWindow) {
    platform::Window* calling = open_window("vanu", server_->url("/"));
    platform::Window* other = open_window("vanu-2", server_->url("/"));
    ASSERT_TRUE(calling && other);
    WebKitWebView* view = calling->web_view();
    WebKitWebView* bystander = other->web_view();
    GtkWindow* window = window_of(view);
    // GDK state changes such as fullscreen and maximize only reach a mapped window, so the checks
    // below wait for mapping first.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

    // An explicit label equal to the caller's is accepted; the later calls leave it out and still
    // act on the calling window.
    EXPECT_EQ(ok(view, "plugin:window|is_fullscreen", "{label: 'vanu'}"), false);
    EXPECT_EQ(ok(view, "plugin:window|set_fullscreen", "{label: 'vanu', value: true}"), nullptr);
    EXPECT_EQ(ok(view, "plugin:window|is_fullscreen"), true) << "answers what was asked while the change is under way";
    // The real GDK state arrives later than the command's answer, so it is polled rather than read
    // once.
    EXPECT_TRUE(pump_until([&] { return has_state(window, GDK_WINDOW_STATE_FULLSCREEN); }));
    EXPECT_EQ(ok(view, "plugin:window|is_fullscreen"), true);
    // The second window stays false, so the answer belongs to the calling window and is not shared
    // across windows.
    EXPECT_EQ(ok(bystander, "plugin:window|is_fullscreen"), false);
    ok(view, "plugin:window|set_fullscreen", "{value: false}");
    EXPECT_TRUE(pump_until([&] { return !has_state(window, GDK_WINDOW_STATE_FULLSCREEN); }));
    EXPECT_EQ(ok(view, "plugin:window|is_fullscreen"), false);

    ok(view, "plugin:window|maximize");
    EXPECT_TRUE(pump_until([&] { return has_state(window, GDK_WINDOW_STATE_MAXIMIZED); }));
    // Each toggle is awaited before the next one, so every step starts from a settled state:
    // maximized, then restored, then maximized again.
    ok(view, "plugin:window|toggle_maximize");
    EXPECT_TRUE(pump_until([&] { return !has_state(window, GDK_WINDOW_STATE_MAXIMIZED); }));
    ok(view, "plugin:window|toggle_maximize");
    EXPECT_TRUE(pump_until([&] { return has_state(window, GDK_WINDOW_STATE_MAXIMIZED); }));
    EXPECT_FALSE(has_state(window_of(bystander), GDK_WINDOW_STATE_MAXIMIZED));

    // The resizable flag is read straight from the GtkWindow without pumping; the test expects the
    // change to apply at once.
    ok(view, "plugin:window|set_resizable", "{value: false}");
    EXPECT_FALSE(gtk_window_get_resizable(window));
    ok(view, "plugin:window|set_resizable", "{value: true}");
    EXPECT_TRUE(gtk_window_get_resizable(window));

    EXPECT_EQ(ok(view, "plugin:window|start_dragging"), nullptr);

    // The theme answer follows the process-wide GTK setting. Both values are tried so a fixed
    // answer would fail, and the setting is left FALSE afterwards.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_EQ(ok(view, "plugin:window|theme"), "dark");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    EXPECT_EQ(ok(view, "plugin:window|theme"), "light");

    // Minimizing comes last, and the test ends with the window iconified; TearDown destroys it.
    ok(view, "plugin:window|minimize");
    EXPECT_TRUE(pump_until([&] { return has_state(window, GDK_WINDOW_STATE_ICONIFIED); }));
}

// Here the same commands are checked through platform::Window's own accessors rather than through
// raw GDK state.
TEST_F(FrameworkCommands, WindowsOfTheWindowLayerAreAskedThroughIt) {
    platform::Window* window = open_window("vanu-5", server_->url("/"));
    ASSERT_TRUE(window);
    WebKitWebView* view = window->web_view();

    ok(view, "plugin:window|set_fullscreen", "{label: 'vanu-5', value: true}");
    EXPECT_TRUE(pump_until([&] { return window->is_fullscreen(); }));
    EXPECT_EQ(ok(view, "plugin:window|is_fullscreen"), true);
    ok(view, "plugin:window|set_fullscreen", "{value: false}");
    EXPECT_TRUE(pump_until([&] { return !window->is_fullscreen(); }));
    ok(view, "plugin:window|toggle_maximize");
    EXPECT_TRUE(pump_until([&] { return window->is_maximized(); }));

    // Closing asks the application, which lets it go (and the page with it, so nobody awaits the
    // answer here).
    webkit_web_view_evaluate_javascript(view, "window.__VANU_INTERNALS__.invoke('plugin:window|close', {})", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    // Success here means the application no longer knows a window under "vanu-5".
    EXPECT_TRUE(pump_until([&] { return application()->find_window("vanu-5") == nullptr; }));
}

// Window commands act on the application's windows only: a web view placed by other code, even in
// a window of its own, is answered with an error and its window is left alone.
TEST_F(FrameworkCommands, AWebViewOutsideTheApplicationsWindowsGetsAnError) {
    // open_view places the view through make_view into a bare GtkWindow, not through the
    // Application, so the view has a toplevel but no application window.
    WebKitWebView* view = open_view("vanu", server_->url("/"));
    GtkWindow* window = window_of(view);
    // close is in this list too; the visibility check after the loop shows it did nothing for such
    // a view.
    for (const char* command :
         {"plugin:window|is_fullscreen", "plugin:window|maximize", "plugin:window|theme", "plugin:window|close"}) {
        Outcome outcome = invoke(view, command, "{}");
        EXPECT_FALSE(outcome.ok) << command;
        EXPECT_EQ(outcome.error, "The calling web view is not in a window") << command;
    }
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window))) << "nothing was closed";
    EXPECT_FALSE(has_state(window, GDK_WINDOW_STATE_MAXIMIZED));
}

TEST_F(FrameworkCommands, CloseGoesThroughTheWindowsCloseRequest) {
    platform::Window* calling = open_window("vanu", server_->url("/"));
    ASSERT_TRUE(calling);
    WebKitWebView* view = calling->web_view();
    GtkWindow* window = window_of(view);
    // Counts CloseRequested events seen by the hook. TearDown clears the hook, so this lambda
    // never outlives the local it captures.
    int requests = 0;
    // A hide-on-close handler: the window hides instead of going away.
    window_event_hook() = [&](platform::Window& w, platform::WindowEvent& event) {
        // Other event kinds pass through untouched.
        if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
        ++requests;
        w.hide();
        // prevent_close keeps the application from going on to destroy the window after the hook
        // returns.
        event.prevent_close = true;
    };
    EXPECT_EQ(ok(view, "plugin:window|close"), nullptr);
    // Right after the reply the count is already 1, so the request ran before the command
    // answered.
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    // The window is still registered under its label, and it is the same object.
    EXPECT_EQ(application()->find_window("vanu"), calling);
}

TEST_F(FrameworkCommands, WindowArgumentErrors) {
    platform::Window* calling = open_window("vanu", server_->url("/"));
    ASSERT_TRUE(calling);
    WebKitWebView* view = calling->web_view();
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // Each case gives a command, its arguments as a JavaScript literal, and the exact rejection
    // text, which names both the argument and the command.
    const Case cases[] = {
        {"plugin:window|set_fullscreen", "{}",
         "Invalid argument `value` for command plugin:window|set_fullscreen: missing required key"},
        {"plugin:window|set_resizable", "{value: 'yes'}",
         "Invalid argument `value` for command plugin:window|set_resizable: expected true or false"},
        {"plugin:window|close", "{label: 'vanu-2'}",
         "Invalid argument `label` for command plugin:window|close: window commands act on the calling window only"},
        {"plugin:window|maximize", "{label: 5}",
         "Invalid argument `label` for command plugin:window|maximize: expected a text"},
    };
    // Only the error is compared, so a call that wrongly succeeds shows up as an empty error
    // against the expected text.
    for (const auto& c : cases) EXPECT_EQ(invoke(view, c.command, c.args).error, c.error) << c.command << " " << c.args;
    // The close call naming another label was refused, so the calling window is still shown.
    EXPECT_TRUE(gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view)))) << "nothing was closed";
}

TEST_F(FrameworkCommands, ShellOpenTakesOnlyWebMailAndTelephoneAddresses) {
    // A stand-in desktop program for these schemes, so nothing leaves the machine.
    const std::string home = session_home();
    // The script appends each address it receives as one line of this file, so the test can read
    // back what the desktop was asked to open.
    const std::string opened = home + "/opened.txt";
    const std::string script = home + "/fake-open.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    // Mode 0755 makes the script executable, which the desktop entry's Exec line needs.
    chmod(script.c_str(), 0755);
    // session_home pointed XDG_DATA_HOME at home + "/data", where desktop entries are looked up;
    // mimeapps.list goes under XDG_CONFIG_HOME for the same reason.
    std::filesystem::create_directories(home + "/data/applications");
    std::ofstream(home + "/data/applications/vanu-fake-open.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << script << " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
    std::ofstream(home + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=vanu-fake-open.desktop\n"
        << "x-scheme-handler/https=vanu-fake-open.desktop\nx-scheme-handler/mailto=vanu-fake-open.desktop\n"
        << "x-scheme-handler/tel=vanu-fake-open.desktop\n";

    WebKitWebView* view = open_view("vanu", server_->url("/"));
    // The refused inputs cover other schemes, bare paths, an empty string, http or https without a
    // host, and strings that name the desktop entry or MIME type.
    for (const char* refused :
         {"file:///etc/passwd", "/etc/passwd", "vanu-app://localhost/", "javascript:alert(1)", "ftp://example.invalid/",
          "smb://host/share", "http://", "https:///path", "", "vanu-fake-open.desktop", "x-scheme-handler/https:x"}) {
        EXPECT_EQ(invoke(view, "plugin:shell|open", json({{"path", refused}}).dump()).error,
                  "Only http, https, mailto and tel addresses can be opened")
            << refused;
    }
    // A program name in `with` is refused, while `with: null` below is accepted.
    EXPECT_EQ(invoke(view, "plugin:shell|open", "{path: 'https://example.invalid/', with: 'firefox'}").error,
              "Opening with a chosen program is not allowed");
    EXPECT_EQ(invoke(view, "plugin:shell|open", "{}").error,
              "Invalid argument `path` for command plugin:shell|open: missing required key");

    const std::vector<std::string> targets = {"https://example.invalid/page?q=1", "mailto:someone@example.invalid",
                                              "tel:+15550100", "HTTP://example.invalid/"};
    for (const auto& target : targets)
        EXPECT_EQ(ok(view, "plugin:shell|open", json({{"path", target}, {"with", nullptr}}).dump()), nullptr) << target;
    // Openers start asynchronously, so the lines are counted until they match; four targets means
    // four lines.
    ASSERT_TRUE(pump_until([&] {
        std::ifstream in(opened);
        return std::count(std::istreambuf_iterator<char>(in), {}, '\n') == static_cast<long>(targets.size());
    })) << "the desktop program got every address";
    std::ifstream in(opened);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Both lists are sorted because the order in which the openers run is not fixed.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = targets;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST_F(FrameworkCommands, PathHelpers) {
    WebKitWebView* view = open_view("vanu", server_->url("/"));
    const std::string data = session_home() + "/data";
    struct Case {
        const char* command;
        std::string args;
        // Each case gives a plugin:path command, its JSON arguments, and either the exact value or
        // the exact error.
        json value;  // null with an error text below means: rejected
        const char* error = nullptr;
    };
    const Case cases[] = {
        {"join", R"({"paths":["a","b/../c","","d"]})", "a/c/d"},
        {"join", R"({"paths":["/x","y"]})", "/x/y"},
        {"normalize", R"({"path":"/a/./b/../c//d"})", "/a/c/d"},
        {"normalize", R"({"path":""})", "."},
        {"resolve", R"({"paths":["/a","b","../c"]})", "/a/c"},
        {"resolve", R"({"paths":["/a","/b"]})", "/b"},
        {"basename", R"({"path":"/x/y/file.tar.gz"})", "file.tar.gz"},
        {"basename", R"({"path":"/x/y/file.tar.gz","ext":".gz"})", "file.tar"},
        {"basename", R"({"path":"/x/y/"})", "y"},
        {"basename", R"({"path":"/"})", nullptr, "The path has no file name"},
        {"dirname", R"({"path":"/x/y/file"})", "/x/y"},
        {"dirname", R"({"path":"/"})", nullptr, "The path has no parent folder"},
        {"extname", R"({"path":"/x/file.txt"})", "txt"},
        {"extname", R"({"path":"/x/file"})", nullptr, "The path has no extension"},
        {"is_absolute", R"({"path":"/x"})", true},
        {"is_absolute", R"({"path":"x/y"})", false},
        {"resolve_directory", R"({"directory":14})", data + "/vanu-test"},
        {"resolve_directory", R"({"directory":14,"path":"sub/./f.txt"})", data + "/vanu-test/sub/f.txt"},
        {"resolve_directory", R"({"directory":13})", session_home() + "/config/vanu-test"},
        {"resolve_directory", R"({"directory":21})", session_home()},
        {"resolve_directory", R"({"directory":7})", session_home() + "/Downloads"},
        {"resolve_directory", R"({"directory":999})", nullptr, "This folder is not known on this system"},
        {"resolve_directory", R"({"directory":-1})", nullptr,
         "Invalid argument `directory` for command plugin:path|resolve_directory: expected a whole number of 0 or "
         "more"},
        {"join", R"({"paths":"a"})", nullptr,
         "Invalid argument `paths` for command plugin:path|join: expected a list of texts"},
        {"normalize", "{}", nullptr, "Invalid argument `path` for command plugin:path|normalize: missing required key"},
    };
    // Rejected cases compare only the error text. Accepted cases compare the value exactly, so
    // "txt" and ".txt" would differ.
    for (const auto& c : cases) {
        Outcome outcome = invoke(view, std::string("plugin:path|") + c.command, c.args);
        if (c.error) {
            EXPECT_EQ(outcome.error, c.error) << c.command << " " << c.args;
        } else {
            EXPECT_TRUE(outcome.ok) << c.command << " " << c.args << ": " << outcome.error;
            EXPECT_EQ(outcome.value, c.value) << c.command << " " << c.args;
        }
    }
}

TEST_F(FrameworkCommands, AFaultInACommandIsThatCallsErrorAndTheProgramGoesOn) {
    WebKitWebView* view = open_view("vanu", server_->url("/"));
    // Folder names are bytes: a working folder that is not UTF-8 reads with U+FFFD.
    vanu::test::TempDir dir;
    const std::string odd = dir.path() + "/caf\xE9";
    std::filesystem::create_directory(odd);
    const std::filesystem::path before = std::filesystem::current_path();
    // The working folder is process-wide, so it is put back straight after the call, before any
    // assertion could end the test early.
    std::filesystem::current_path(odd);
    Outcome resolved = invoke(view, "plugin:path|resolve", R"({"paths":["x"]})");
    std::filesystem::current_path(before);
    EXPECT_TRUE(resolved.ok) << resolved.error;
    // Only the invalid byte changes; the rest of the path and the joined "x" are kept as they
    // were.
    EXPECT_EQ(resolved.value, dir.path() + "/caf\xEF\xBF\xBD/x");

    // Whatever a command throws is its call's error.
    platform::set_plugin_command_handler(
        "window",
        platform::command_table("plugin:window|",
                                {{"is_fullscreen", [](const platform::CommandInput&) -> platform::CommandAnswer {
                                      // Whatever the thrown exception says is prefixed with
                                      // "Command <name> failed: " in the page's rejection.
                                      throw std::runtime_error("out of order");
                                  }}}));
    Outcome thrown = invoke(view, "plugin:window|is_fullscreen", R"({"label":"vanu"})");
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.error, "Command plugin:window|is_fullscreen failed: out of order");
    // A later call to another plugin still resolves, so the bridge kept serving after the throw.
    EXPECT_TRUE(invoke(view, "plugin:path|normalize", R"({"path":"/a"})").ok) << "still answering";
}

TEST_F(FrameworkCommands, PrintOpensThePrintDialogOfTheCallingWindow) {
    platform::Window* calling = open_window("vanu", server_->url("/"));
    ASSERT_TRUE(calling);
    WebKitWebView* view = calling->web_view();
    // expected_parent is the calling window's toplevel, which the watcher compares with the
    // dialog's transient-for window.
    struct Seen {
        GtkWindow* expected_parent;
        bool dialog = false;
        bool right_parent = false;
    } seen{window_of(view)};
    // The dialog runs its own loop; this watcher cancels it from inside that loop.
    guint watcher = g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
            auto* s = static_cast<Seen*>(data);
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* l = toplevels; l; l = l->next) {
                auto* w = GTK_WIDGET(l->data);
                if (g_strcmp0(G_OBJECT_TYPE_NAME(w), "GtkPrintUnixDialog") == 0 && gtk_widget_get_visible(w)) {
                    s->dialog = true;
                    s->right_parent = gtk_window_get_transient_for(GTK_WINDOW(w)) == s->expected_parent;
                    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
                }
            }
            g_list_free(toplevels);
            // The timer keeps firing until it is removed after the dialog has been seen.
            return G_SOURCE_CONTINUE;
        },
        &seen);
    // The command's answer comes back first, and the dialog is awaited afterwards.
    EXPECT_EQ(ok(view, "plugin:webview|print"), nullptr) << "answered before the dialog";
    EXPECT_TRUE(pump_until([&] { return seen.dialog; }));
    // The timer is removed while `seen`, whose address it holds, is still in scope.
    g_source_remove(watcher);
    EXPECT_TRUE(seen.right_parent);
}

// The inspector exists only in builds made for debugging: a shipped build offers no "Inspect
// Element" and the page's toggle opens nothing.
TEST_F(FrameworkCommands, DeveloperToolsOnlyInDebugBuilds) {
#ifdef NDEBUG
    constexpr bool debug_build = false;
#else
    constexpr bool debug_build = true;
#endif
    platform::Window* window = open_window("vanu-6", server_->url("/"));
    ASSERT_TRUE(window);
    WebKitWebView* view = window->web_view();
    // The developer-extras setting of the web view matches whether NDEBUG is defined.
    EXPECT_EQ(static_cast<bool>(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))),
              debug_build);

    // The inspector object exists in both builds; it only has a web view while it is shown.
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    EXPECT_EQ(ok(view, "plugin:webview|internal_toggle_devtools"), nullptr);
    if (debug_build) {
        // The first toggle shows the inspector, and the second hides it again.
        EXPECT_TRUE(pump_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
        EXPECT_EQ(ok(view, "plugin:webview|internal_toggle_devtools"), nullptr);
        EXPECT_TRUE(pump_until([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; }));
    } else {
        // A second answered call shows the first had its full effect, which was nothing.
        EXPECT_EQ(ok(view, "plugin:webview|internal_toggle_devtools"), nullptr);
        EXPECT_EQ(webkit_web_inspector_get_web_view(inspector), nullptr);
        EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
    }
    // The window is destroyed here, at the end of the test itself.
    window->destroy();
}

}  // namespace
}  // namespace bridge_test
