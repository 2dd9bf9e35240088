// The login item: the autostart entry the real program keeps in step with launch_at_login when it
// runs with runtime overrides, wherever its executable lies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app_process.h"
#include "http_server.h"

namespace {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::HttpServer;
using vanu::test::TempDir;
using vanu::test::test_config;

std::string entry_text(const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=Quor\nExec=" + exec +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

// The launcher under another name: a hard link, so /proc/self/exe names the new path.
std::string launcher_at(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    std::string path = folder + "/" + name;
    std::error_code error;
    std::filesystem::create_hard_link(VANU_TEST_LAUNCHER, path, error);
    if (error) std::filesystem::copy_file(VANU_TEST_LAUNCHER, path);
    return path;
}

// Runs the program once in `home` until its window shows (the login item is kept before that);
// gives what it printed.
std::string run_once(HttpServer& server, const std::string& home, bool launch_at_login, bool overrides = true,
                     const std::string& executable = VANU_TEST_LAUNCHER) {
    AppProcess app(test_config(server.url("/"), {}, {{"launch_at_login", launch_at_login}}), home);
    app.set_runtime_members({{"runtime_overrides", overrides}});
    app.set_executable(executable);
    app.start();
    EXPECT_TRUE(app.wait_visible(8s));
    app.kill_now();
    return app.stderr_text();
}

std::string entry_path(const std::string& home) { return home + "/.config/autostart/app.vanu.quor.desktop"; }

struct timespec modified(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

TEST(LoginItem, WrittenOnceKeptWhenEqualRewrittenAfterAMoveRemovedWhenOff) {
    HttpServer server;
    server.page("/", "<!doctype html><title>t</title>");
    TempDir home;
    std::string entry = entry_path(home.path());

    // Written with the exact text; the autostart folder did not exist.
    ASSERT_FALSE(std::filesystem::exists(home.path() + "/.config/autostart"));
    std::string first = run_once(server, home.path(), true);
    EXPECT_EQ(vanu::test::read_file(entry), entry_text(VANU_TEST_LAUNCHER));
    EXPECT_EQ(first.find("login item"), std::string::npos) << first;

    // Equal: not written again, so its modification time stays (set back an hour to see it).
    struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, entry.c_str(), old, 0), 0);
    run_once(server, home.path(), true);
    EXPECT_EQ(modified(entry).tv_sec, 1000000);

    // The executable moved: the entry follows it.
    std::string moved = launcher_at(home.path() + "/moved", "vanu-quor");
    run_once(server, home.path(), true, true, moved);
    EXPECT_EQ(vanu::test::read_file(entry), entry_text(moved));

    // Off: removed; off again with nothing there: nothing said.
    std::string off = run_once(server, home.path(), false);
    EXPECT_FALSE(std::filesystem::exists(entry));
    std::string again = run_once(server, home.path(), false);
    EXPECT_EQ(off.find("login item"), std::string::npos) << off;
    EXPECT_EQ(again.find("login item"), std::string::npos) << again;
}

TEST(LoginItem, OddPathsAreQuotedAndALineBreakIsRefused) {
    HttpServer server;
    server.page("/", "<!doctype html><title>t</title>");
    TempDir home;
    std::string entry = entry_path(home.path());

    std::string odd = launcher_at(home.path() + "/my \"odd\" $apps 100%", "vanu it's");
    run_once(server, home.path(), true, true, odd);
    std::string text = vanu::test::read_file(entry);
    // Quoted, with '"' and '$' escaped inside the quotes and then the backslashes escaped again.
    std::string quoted = "\"" + home.path() + "/my \\\\\"odd\\\\\" \\\\$apps 100%%/vanu it's\"";
    EXPECT_EQ(text, entry_text(quoted));
    std::string validate = vanu::test::run_command("desktop-file-validate '" + entry + "' 2>&1; echo status=$?");
    EXPECT_EQ(validate, "status=0\n");

    // A line feed in the path would add keys to the file: refused, and the old entry stays.
    std::string broken = launcher_at(home.path() + "/line\nX-Evil=1", "vanu");
    std::string refused = run_once(server, home.path(), true, true, broken);
    EXPECT_NE(refused.find("[Vanu] Failed to update the login item: the executable path holds a control "
                           "character\n"),
              std::string::npos)
        << refused;
    EXPECT_EQ(vanu::test::read_file(entry), text);
}

TEST(LoginItem, WithoutRuntimeOverridesNothingIsTouched) {
    HttpServer server;
    server.page("/", "<!doctype html><title>t</title>");
    TempDir home;
    std::string entry = entry_path(home.path());
    vanu::test::write_file(entry, "left alone");
    run_once(server, home.path(), false, false);
    EXPECT_EQ(vanu::test::read_file(entry), "left alone");
    std::filesystem::remove(entry);
    run_once(server, home.path(), true, false);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
