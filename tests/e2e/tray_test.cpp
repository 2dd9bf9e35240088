// The tray as a desktop's tray host meets it: a status-notifier item registered with the watcher
// on the bus (the tests' own), its icon, title and dbusmenu, and what its clicks and items do to
// the real program's windows; without a watcher, an XEmbed icon in a real XEmbed tray.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app_process.h"
#include "http_server.h"
#include "menu_popup_support.h"
#include "status_notifier_watcher.h"

namespace {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::HttpServer;
using vanu::test::MenuEntry;
using vanu::test::run_command;
using vanu::test::StatusNotifierWatcher;
using vanu::test::TempDir;
using vanu::test::test_config;
using vanu::test::TrayHost;
using vanu::test::wait_until;

nlohmann::json tray_on(nlohmann::json top = nlohmann::json::object()) {
    top["system_tray"] = {{"macos", false}, {"linux", true}, {"windows", false}};
    return top;
}

std::vector<std::string> labels(const std::vector<MenuEntry>& menu) {
    std::vector<std::string> out;
    for (const MenuEntry& entry : menu) out.push_back(entry.label);
    return out;
}

// A plain PNG of one colour.
std::string solid_png(const std::string& folder, const std::string& colour) {
    std::string path = folder + "/tray-icon.png";
    run_command("convert -size 48x48 'xc:" + colour + "' PNG32:" + path);
    return path;
}

// The windows of the app a user would call its windows (the XEmbed icon is a window too).
std::vector<std::string> app_windows(AppProcess& app) {
    std::vector<std::string> out;
    for (const std::string& id : app.visible_windows())
        if (menu_test::window_name(id) == "Vanu test") out.push_back(id);
    return out;
}

bool wait_app_windows(AppProcess& app, std::size_t count, std::chrono::milliseconds limit = 6s) {
    return wait_until([&] { return app_windows(app).size() == count; }, limit);
}

// Waits until the program's menu is on screen (one window more than `before`), which has the
// keyboard from then on.
bool wait_menu(AppProcess& app, std::size_t before) {
    return wait_until([&] { return app.visible_windows().size() > before; }, 20s);
}

std::string page() { return "<!doctype html><title>Vanu test</title><body>tray</body>"; }

TEST(Tray, RegistersWithTheWatcherWithItsIconTitleAndMenuInTheUsersLanguage) {
    struct Case {
        const char* language;
        bool multi_window;
        std::vector<std::string> menu;
    };
    const Case cases[] = {
        {"en_US", false, {"Hide", "Show", "Quit"}},
        {"en_US", true, {"New Window", "Hide", "Show", "Quit"}},
        {"zh_CN", true, {"新建窗口", "隐藏", "显示", "退出"}},
        {"zh_TW", false, {"隱藏", "顯示", "結束"}},
    };
    HttpServer server;
    server.page("/", page());
    TempDir folder;
    std::string icon = solid_png(folder.path(), "rgb(200,30,40)");
    for (const Case& c : cases) {
        StatusNotifierWatcher watcher;
        AppProcess app(
            test_config(server.url("/"), {}, tray_on({{"multi_window", c.multi_window}, {"system_tray_path", icon}})));
        app.start({std::string("LANGUAGE=") + c.language});
        auto item = watcher.wait_for_item();
        ASSERT_TRUE(item) << c.language;
        TrayHost host(*item);
        EXPECT_EQ(host.string_property("Title"), "Quor");
        EXPECT_EQ(host.string_property("Status"), "Active");
        auto menu = host.menu();
        EXPECT_EQ(labels(menu), c.menu) << c.language;
        for (const MenuEntry& entry : menu) EXPECT_TRUE(entry.enabled) << entry.label;

        // The configured file in its own colours, at several sizes.
        auto pixmaps = host.icon();
        ASSERT_FALSE(pixmaps.empty());
        for (const auto& pixmap : pixmaps) {
            ASSERT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
            auto centre = pixmap.argb.begin() + static_cast<std::ptrdiff_t>(pixmap.argb.size() / 2);
            std::vector<std::uint8_t> middle(centre, centre + 4);
            EXPECT_EQ(middle, (std::vector<std::uint8_t>{255, 200, 30, 40})) << pixmap.width;
        }
        EXPECT_EQ(app.stderr_text().find("[Vanu]"), std::string::npos) << app.stderr_text();
    }
}

TEST(Tray, IconFallsBackToTheWindowIconThenToNone) {
    HttpServer server;
    server.page("/", page());
    StatusNotifierWatcher watcher;
    {
        // A file that is not there: the window icon, silently.
        AppProcess app(test_config(server.url("/"), {}, tray_on({{"system_tray_path", "png/missing_512.png"}})));
        app.start();
        auto item = watcher.wait_for_item();
        ASSERT_TRUE(item);
        EXPECT_FALSE(TrayHost(*item).icon().empty());
        ASSERT_TRUE(app.wait_visible(6s));
        EXPECT_EQ(app.stderr_text().find("[Vanu]"), std::string::npos) << app.stderr_text();
    }
    {
        // No window icon either.
        AppProcess app(test_config(server.url("/"), {}, tray_on()));
        app.set_document("icons/icon.png", "");
        app.start();
        ASSERT_TRUE(wait_until([&] { return watcher.items().size() == 2; }, 10s));
        EXPECT_TRUE(TrayHost(watcher.items().back()).icon().empty());
        EXPECT_NE(app.stderr_text().find("[Vanu] No tray icon available; tray will build without an icon.\n"),
                  std::string::npos)
            << app.stderr_text();
        ASSERT_TRUE(app.wait_visible(6s));
    }
}

TEST(Tray, LargeIconFileReachesTheTrayInItsColoursAtTheSizesTraysDraw) {
    HttpServer server;
    server.page("/", page());
    TempDir folder;
    const std::string icon = folder.path() + "/large-icon.png";
    run_command("convert -size 512x512 'xc:rgb(20,120,220)' PNG32:" + icon);
    StatusNotifierWatcher watcher;
    AppProcess app(test_config(server.url("/"), {}, tray_on({{"system_tray_path", icon}})));
    app.start();
    auto item = watcher.wait_for_item();
    ASSERT_TRUE(item);
    auto pixmaps = TrayHost(*item).icon();
    ASSERT_FALSE(pixmaps.empty());
    int largest = 0;
    for (const auto& pixmap : pixmaps) {
        ASSERT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
        EXPECT_EQ(pixmap.width, pixmap.height);
        auto centre = pixmap.argb.begin() + static_cast<std::ptrdiff_t>(pixmap.argb.size() / 2);
        EXPECT_EQ(std::vector<std::uint8_t>(centre, centre + 4), (std::vector<std::uint8_t>{255, 20, 120, 220}))
            << pixmap.width;
        largest = std::max(largest, pixmap.width);
    }
    EXPECT_EQ(largest, 128);
    EXPECT_EQ(app.stderr_text().find("[Vanu]"), std::string::npos) << app.stderr_text();
}

TEST(Tray, RegistersWithAWatcherThatComesLater) {
    HttpServer server;
    server.page("/", page());
    AppProcess app(test_config(server.url("/"), {}, tray_on()));
    app.start();
    ASSERT_TRUE(app.wait_visible(6s));
    StatusNotifierWatcher watcher;
    auto item = watcher.wait_for_item();
    ASSERT_TRUE(item);
    EXPECT_EQ(labels(TrayHost(*item).menu()), (std::vector<std::string>{"Hide", "Show", "Quit"}));
    EXPECT_EQ(app.stderr_text().find("[Vanu]"), std::string::npos) << app.stderr_text();
}

TEST(Tray, ActivateTogglesAndTheItemsActOnEveryWindow) {
    HttpServer server;
    server.page("/", page() + menu_test::report_script("/seen"));
    StatusNotifierWatcher watcher;
    AppProcess app(test_config(server.url("/"), {}, tray_on({{"multi_window", true}})));
    app.start();
    auto item = watcher.wait_for_item();
    ASSERT_TRUE(item);
    TrayHost host(*item);
    ASSERT_TRUE(app.wait_visible(6s));

    // A left click (the host's Activate) hides every window, the next one shows them again.
    EXPECT_EQ(host.activate(), "");
    EXPECT_TRUE(app.wait_hidden(4s));
    EXPECT_EQ(host.activate(), "");
    EXPECT_TRUE(app.wait_visible(4s));

    // Middle click and scroll do nothing of ours.
    EXPECT_EQ(host.call_item("SecondaryActivate", 5, 5), "");
    EXPECT_EQ(host.scroll(), "");
    std::this_thread::sleep_for(500ms);  // a fixed wait: nothing is to change
    EXPECT_EQ(app.visible_windows().size(), 1u);

    // A host that leaves the menu to the item asks for it with ContextMenu: the same items.
    const std::size_t before_menu = app.visible_windows().size();
    EXPECT_EQ(host.call_item("ContextMenu", 200, 200), "");
    ASSERT_TRUE(wait_menu(app, before_menu));
    run_command("xdotool key --delay 100 Down Down Return");  // "Hide" is second, after "New Window"
    EXPECT_TRUE(app.wait_hidden(4s));
    EXPECT_EQ(host.activate(), "");
    EXPECT_TRUE(app.wait_visible(4s));

    // "New Window" opens the next numbered main window.
    EXPECT_EQ(host.click("New Window"), "");
    ASSERT_TRUE(menu_test::wait_windows(app, 2));
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& request : server.requests_for("/seen"))
                if (request.param("label") == "vanu-1") return true;
            return false;
        },
        5s));

    // "Hide" and "Show" act on both (once the new window's own 3-second reveal has passed).
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(host.click("Hide"), "");
    EXPECT_TRUE(app.wait_hidden(4s));
    std::this_thread::sleep_for(1s);  // a fixed wait: nothing is to show them again
    EXPECT_TRUE(app.visible_windows().empty());
    EXPECT_EQ(host.click("Show"), "");
    EXPECT_TRUE(menu_test::wait_windows(app, 2));
}

TEST(Tray, QuitExitsZeroAndSavesTheWindowState) {
    HttpServer server;
    server.page("/", page());
    for (bool fullscreen : {false, true}) {
        StatusNotifierWatcher watcher;
        AppProcess app(test_config(server.url("/"), {{"fullscreen", fullscreen}}, tray_on()));
        app.start();
        auto item = watcher.wait_for_item();
        ASSERT_TRUE(item);
        ASSERT_TRUE(app.wait_visible(6s));
        TrayHost host(*item);
        host.click("Quit");
        EXPECT_EQ(app.wait_exit(5s), 0);
        auto state = nlohmann::json::parse(vanu::test::read_file(app.config_dir() + "/.window-state.json"));
        ASSERT_TRUE(state.contains("vanu")) << state.dump();
        const auto& vanu = state["vanu"];
        // Visibility is saved by quitting only; the full-screen state only when configured.
        EXPECT_EQ(vanu.value("visible", false), true) << fullscreen << vanu.dump();
        EXPECT_TRUE(vanu.contains("decorated")) << vanu.dump();
        EXPECT_EQ(vanu.contains("fullscreen"), fullscreen) << vanu.dump();
    }
}

TEST(Tray, StartToTrayStaysHiddenUntilTheTrayShowsIt) {
    HttpServer server;
    server.page("/", page());
    StatusNotifierWatcher watcher;
    AppProcess app(test_config(server.url("/"), {{"start_to_tray", true}, {"hide_dock_icon", true}}, tray_on()));
    app.start();
    auto item = watcher.wait_for_item();
    ASSERT_TRUE(item);
    ASSERT_TRUE(server.wait_for("/"));
    std::this_thread::sleep_for(3500ms);  // a fixed wait past the 3-second reveal, which must not show it
    EXPECT_TRUE(app.visible_windows().empty());

    TrayHost host(*item);
    EXPECT_EQ(host.click("Show"), "");
    ASSERT_TRUE(app.wait_visible(4s));
    // hide_dock_icon with the tray on: out of the task bar and the pager.
    std::string state = run_command("xprop -id " + app.visible_windows().front() + " _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << state;
}

TEST(Tray, HideDockIconWithoutTheTrayKeepsTheTaskBarEntry) {
    HttpServer server;
    server.page("/", page());
    AppProcess app(test_config(server.url("/"), {{"hide_dock_icon", true}, {"start_to_tray", true}}));
    app.start();
    // start_to_tray means nothing without the tray: the window shows as usual.
    ASSERT_TRUE(app.wait_visible(6s));
    std::string state = run_command("xprop -id " + app.visible_windows().front() + " _NET_WM_STATE");
    EXPECT_EQ(state.find("SKIP_TASKBAR"), std::string::npos) << state;
}

// A real XEmbed tray (trayer) at the top right of the screen, for as long as the object lives.
class XEmbedTray {
public:
    XEmbedTray() {
        pid_ =
            std::stoi(run_command("trayer --edge top --align right --widthtype request --height 32 "
                                  "--SetDockType true --transparent false >/dev/null 2>&1 & echo $!"));
        wait_until([] { return !run_command("xdotool search --class trayer 2>/dev/null").empty(); }, 5s);
    }
    ~XEmbedTray() { run_command("kill " + std::to_string(pid_)); }

private:
    int pid_ = 0;
};

// The app's small embedded window (the tray icon), when it shows.
std::optional<vanu::test::WindowGeometry> icon_geometry(AppProcess& app) {
    for (const std::string& id : app.visible_windows()) {
        if (menu_test::window_name(id) == "Vanu test") continue;
        std::string out = run_command("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        vanu::test::WindowGeometry g;
        if (std::sscanf(out.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.width, &g.height) ==
                4 &&
            g.width <= 64 && g.height <= 64)
            return g;
    }
    return std::nullopt;
}

TEST(Tray, WithoutAWatcherAnXEmbedIconStandsInUntilOneComes) {
    XEmbedTray tray;
    HttpServer server;
    server.page("/", page());
    AppProcess app(test_config(server.url("/"), {}, tray_on()));
    app.start();
    ASSERT_TRUE(wait_app_windows(app, 1));
    std::optional<vanu::test::WindowGeometry> icon;
    ASSERT_TRUE(wait_until([&] { return (icon = icon_geometry(app)).has_value(); }, 5s)) << "no icon in the tray";

    // Left button: released over the icon, it toggles; pressed alone, nothing.
    std::string at = std::to_string(icon->x + icon->width / 2) + " " + std::to_string(icon->y + icon->height / 2);
    run_command("xdotool mousemove " + at + " mousedown 1");
    std::this_thread::sleep_for(400ms);  // a fixed wait: the press alone must not toggle
    EXPECT_EQ(app_windows(app).size(), 1u);
    run_command("xdotool mouseup 1");
    EXPECT_TRUE(wait_app_windows(app, 0, 4s));
    run_command("xdotool mousemove " + at + " click 1");
    EXPECT_TRUE(wait_app_windows(app, 1, 4s));
    // The middle button does nothing of ours.
    run_command("xdotool mousemove " + at + " click 2");
    std::this_thread::sleep_for(500ms);  // a fixed wait: nothing is to change
    EXPECT_EQ(app_windows(app).size(), 1u);

    // The right button opens the tray's menu; its first item hides the windows.
    const std::size_t before_menu = app.visible_windows().size();
    run_command("xdotool mousemove " + at + " click 3");
    ASSERT_TRUE(wait_menu(app, before_menu));
    run_command("xdotool key --delay 100 Down Return");
    EXPECT_TRUE(wait_app_windows(app, 0, 4s));

    // A watcher comes: the status-notifier item takes over and the XEmbed icon goes; when the
    // watcher leaves, the icon is back.
    {
        StatusNotifierWatcher watcher;
        ASSERT_TRUE(watcher.wait_for_item());
        EXPECT_TRUE(wait_until([&] { return !icon_geometry(app); }, 4s));
    }
    EXPECT_TRUE(wait_until([&] { return icon_geometry(app).has_value(); }, 4s));
    EXPECT_EQ(app.stderr_text().find("CRITICAL"), std::string::npos) << app.stderr_text();
}

// The desktop's own watcher program, which keeps no host of its own, for as long as the object lives.
class DesktopWatcher {
public:
    DesktopWatcher() {
        pid_ = std::stoi(run_command("status-notifier-watcher >/dev/null 2>&1 & echo $!"));
        wait_until([] { return !items_text().empty(); }, 5s);
    }
    ~DesktopWatcher() { run_command("kill " + std::to_string(pid_)); }

    // Its RegisteredStatusNotifierItems as gdbus prints them; empty while it does not answer.
    static std::string items_text() {
        return run_command(
            "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
            "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "
            "RegisteredStatusNotifierItems 2>/dev/null");
    }

private:
    int pid_ = 0;
};

// A tray host announcing itself to the watcher from a connection of its own; the host leaves the
// bus with the object.
class HostOnBus {
public:
    HostOnBus() {
        g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        const char* name = "org.kde.StatusNotifierHost-test";
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            connection_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "RegisterStatusNotifierHost", g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            &error);
        registered_ = owned && reply;
    }
    ~HostOnBus() {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    bool registered() const { return registered_; }

private:
    GDBusConnection* connection_ = nullptr;
    bool registered_ = false;
};

TEST(Tray, AWatcherWithoutAHostKeepsTheXEmbedIconUntilAHostComes) {
    XEmbedTray tray;
    DesktopWatcher watcher;
    ASSERT_NE(DesktopWatcher::items_text(), "") << "status-notifier-watcher did not come up";
    HttpServer server;
    server.page("/", page());
    AppProcess app(test_config(server.url("/"), {}, tray_on()));
    app.start();
    ASSERT_TRUE(wait_app_windows(app, 1));
    // The item is registered with the watcher all the same, ready for a host that comes later.
    ASSERT_TRUE(
        wait_until([] { return DesktopWatcher::items_text().find("StatusNotifierItem") != std::string::npos; }, 5s))
        << DesktopWatcher::items_text();
    // Nobody draws that item: the icon in the XEmbed tray is the only one, and it must stay (a
    // fixed wait, as this checks that nothing takes it away).
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(icon_geometry(app).has_value()) << "no icon anywhere although an XEmbed tray runs";

    // A host registers with the watcher: the item is drawn there, so the XEmbed icon goes. When the
    // host leaves the bus (this watcher says so by its property alone), the icon is back.
    {
        HostOnBus host;
        ASSERT_TRUE(host.registered());
        EXPECT_TRUE(wait_until([&] { return !icon_geometry(app); }, 4s));
    }
    EXPECT_TRUE(wait_until([&] { return icon_geometry(app).has_value(); }, 4s)) << "no icon after the host left";
    EXPECT_EQ(app.stderr_text().find("CRITICAL"), std::string::npos) << app.stderr_text();
}

}  // namespace
