// The activation shortcut pressed as real key events while another program has the focus: what
// shows and hides, the 300 ms debounce, a held chord, and the lines for a text that does not parse
// and for a chord another program holds.
#include <gtest/gtest.h>

#include <thread>

#include "app_process.h"
#include "http_server.h"
#include "status_notifier_watcher.h"

namespace {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::HttpServer;
using vanu::test::run_command;
using vanu::test::StatusNotifierWatcher;
using vanu::test::test_config;

std::string page() { return "<!doctype html><title>Vanu test</title><body>shortcut</body>"; }

// Another program's window, focused, for as long as the object lives.
class OtherWindow {
public:
    OtherWindow() {
        pid_ = std::stoi(run_command("xmessage -name other -title other 'another program' >/dev/null 2>&1 & echo $!"));
        vanu::test::wait_until([&] { return !id().empty(); }, 5s);
        focus();
    }
    ~OtherWindow() { run_command("kill " + std::to_string(pid_)); }
    std::string id() const {
        std::string out = run_command("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null");
        return out.substr(0, out.find('\n'));
    }
    void focus() const { run_command("xdotool windowactivate --sync " + id() + " 2>/dev/null"); }
    bool focused() const { return run_command("xdotool getactivewindow") == id() + "\n"; }

private:
    int pid_ = 0;
};

void press(const std::string& keys) { run_command("xdotool key " + keys); }

bool stays(AppProcess& app, bool visible, std::chrono::milliseconds span = 600ms) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        if (app.visible_windows().empty() == visible) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(ActivationShortcut, PressesToggleEveryWindowWithTheDebounce) {
    HttpServer server;
    server.page("/", page());
    OtherWindow other;
    StatusNotifierWatcher watcher;
    // Started in the tray, so the window shows only when the shortcut acts. Shift with a letter:
    // the chord a general key-binding library missed.
    AppProcess app(test_config(server.url("/"), {{"activation_shortcut", "CmdOrCtrl+Shift+K"}, {"start_to_tray", true}},
                               {{"system_tray", {{"macos", false}, {"linux", true}, {"windows", false}}}}));
    app.start();
    // The tray is built just before the shortcut: its item reaching the watcher means the shortcut
    // was registered a moment ago, and a press now falls within its first 300 ms.
    ASSERT_TRUE(watcher.wait_for_item());
    press("ctrl+shift+k");
    EXPECT_TRUE(stays(app, false)) << "a press within 300 ms of start-up does nothing";

    other.focus();
    press("ctrl+shift+k");
    ASSERT_TRUE(app.wait_visible(3s));
    std::this_thread::sleep_for(400ms);  // presses closer than 300 ms count as one
    other.focus();
    press("ctrl+shift+k");
    EXPECT_TRUE(app.wait_hidden(3s)) << "two presses 400 ms apart toggle twice";

    std::this_thread::sleep_for(400ms);
    run_command("xdotool key ctrl+shift+k sleep 0.1 key ctrl+shift+k");
    ASSERT_TRUE(app.wait_visible(3s));
    EXPECT_TRUE(stays(app, true)) << "two presses within 300 ms toggle once";

    // Held for a second: one toggle, nothing more on the release.
    std::this_thread::sleep_for(400ms);
    other.focus();
    run_command("xdotool keydown ctrl+shift+k sleep 1 keyup ctrl+shift+k");
    EXPECT_TRUE(app.wait_hidden(3s));
    EXPECT_TRUE(stays(app, false, 800ms)) << "a long press toggles once";

    // Caps Lock on: the same chord still counts.
    std::this_thread::sleep_for(400ms);
    press("Caps_Lock");
    press("ctrl+shift+k");
    EXPECT_TRUE(app.wait_visible(3s));
    press("Caps_Lock");
    EXPECT_EQ(app.stderr_text().find("[Vanu]"), std::string::npos) << app.stderr_text();
}

TEST(ActivationShortcut, OtherChordsAndOtherProgramsKeysAreLeftAlone) {
    HttpServer server;
    server.page("/", page());
    OtherWindow other;
    AppProcess app(test_config(server.url("/"), {{"activation_shortcut", "Alt+KeyM"}}));
    app.start();
    ASSERT_TRUE(app.wait_visible(6s));
    std::this_thread::sleep_for(400ms);  // past the first 300 ms, where presses do nothing
    other.focus();
    // Without Alt, or with another modifier too: not ours.
    press("m");
    press("ctrl+alt+m");
    EXPECT_TRUE(stays(app, true));
    press("alt+m");
    EXPECT_TRUE(app.wait_hidden(3s));
}

TEST(ActivationShortcut, BadTextAndATakenChordAreReportedAndTheProgramRunsOn) {
    HttpServer server;
    server.page("/", page());
    {
        AppProcess app(test_config(server.url("/"), {{"activation_shortcut", "Ctrl+Nope"}}));
        app.start();
        ASSERT_TRUE(app.wait_visible(6s));
        EXPECT_NE(app.stderr_text().find("[Vanu] Invalid activation shortcut 'Ctrl+Nope': unknown key 'Nope'\n"),
                  std::string::npos)
            << app.stderr_text();
    }
    AppProcess first(test_config(server.url("/"), {{"activation_shortcut", "Ctrl+Alt+J"}}, {{"multi_instance", true}}));
    first.start();
    ASSERT_TRUE(first.wait_visible(6s));
    AppProcess second(
        test_config(server.url("/"), {{"activation_shortcut", "Ctrl+Alt+J"}}, {{"multi_instance", true}}));
    second.start();
    ASSERT_TRUE(second.wait_visible(6s));
    EXPECT_NE(second.stderr_text().find("[Vanu] Failed to bind global shortcut 'Ctrl+Alt+J': another application has "
                                        "already taken this key combination\n"),
              std::string::npos)
        << second.stderr_text();
    EXPECT_TRUE(second.running());
    // The chord stays with the program that took it first.
    std::this_thread::sleep_for(400ms);  // presses closer than 300 ms count as one
    press("ctrl+alt+j");
    EXPECT_TRUE(first.wait_hidden(3s));
    EXPECT_FALSE(second.visible_windows().empty());
}

}  // namespace
