/*
 * Tests SingleInstance, which lets the first launch listen on a Unix socket under XDG_RUNTIME_DIR.
 * Later launches connect to it and hand over their arguments, working directory and activation
 * token. Later launches run in forked children so that the test process can stay the primary, and
 * it must keep iterating the GLib main context while it waits, because the primary answers there.
 * The tests also cover malformed messages, a stale socket file, a file that is not a socket,
 * release(), and a listener owned by another user.
 */
#include "platform/desktop/single_instance.h"
#include "temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using vanu::platform::SingleInstance;

namespace {

constexpr const char* kIdentifier = "org.vanu.test";

// Exit statuses of a forked launch.
constexpr int kBecamePrimary = 10;
constexpr int kHandedOver = 11;
constexpr int kFailed = 12;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        path_ = SingleInstance::socket_path(kIdentifier);
        ASSERT_EQ(fs::path(path_).parent_path(), runtime_);
    }

    // Starts a later launch in a child process; `prepare` runs in the child first.
    static pid_t launch(const std::function<void()>& prepare = {}) {
        // The child runs `prepare` first, so its directory and environment changes stay in the
        // child. It ends with _exit, which skips the atexit handlers and static destructors it
        // inherited from the test process.
        pid_t pid = ::fork();
        if (pid == 0) {
            if (prepare) prepare();
            SingleInstance second;
            auto outcome = second.acquire(kIdentifier, {});
            if (!outcome) {
                std::fprintf(stderr, "launch failed: %s\n", outcome.error().c_str());
                ::_exit(kFailed);
            }
            ::_exit(*outcome == SingleInstance::Outcome::HandedOver ? kHandedOver : kBecamePrimary);
        }
        return pid;
    }

    // Keeps our main loop turning (the primary answers there) until the child ends.
    static int serve_until_exit(pid_t pid) {
        // Waits at most 20 seconds. A child killed by a signal gives -1, and one still running at
        // the deadline is killed and gives -2.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Handles every pending event without blocking, then sleeps briefly so the wait does
            // not spin.
            while (g_main_context_iteration(nullptr, FALSE)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -2;
    }

    static std::vector<std::string> own_command_line() {
        // The arguments are separated by NUL bytes, and each one is followed by a NUL, so start
        // reaches size() after the last one. A forked child has the same command line, which is
        // what the handler should receive.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (std::size_t start = 0; start < all.size();) {
            std::size_t end = all.find('\0', start);
            args.emplace_back(all, start, end - start);
            start = end + 1;
        }
        return args;
    }

    // A socket file with nobody listening: what a crashed primary leaves behind.
    void leave_stale_socket() const {
        // bind() creates the socket file, but without listen() nobody accepts, and closing the
        // descriptor leaves the file behind.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }

    vanu::test::TempDir temp_{"vanu-si"};
    // Relies on temp_ being declared first, since members are initialized in declaration order.
    fs::path runtime_ = temp_.path();
    std::string path_;
};

struct SeenLaunch {
    std::vector<std::string> args;
    std::string cwd;
    std::string token;
    bool on_main_thread = false;
};

TEST_F(SingleInstanceTest, LaterLaunchesHandOverAndReachTheHandlerOnceEach) {
    SingleInstance primary;
    std::vector<SeenLaunch> seen;
    const auto main_thread = std::this_thread::get_id();
    auto outcome = primary.acquire(kIdentifier, [&](std::vector<std::string> args, std::string cwd) {
        seen.push_back(
            {std::move(args), std::move(cwd), primary.activation_token(), std::this_thread::get_id() == main_thread});
    });
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_EQ(*outcome, SingleInstance::Outcome::Primary);
    struct stat info {};
    ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The primary's socket must be a socket readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    fs::create_directory(runtime_ / "work");
    struct Case {
        std::string cwd;
        const char* activation_token;  // XDG_ACTIVATION_TOKEN
        const char* startup_id;        // DESKTOP_STARTUP_ID
        std::string expected_token;
    };
    // XDG_ACTIVATION_TOKEN is preferred over DESKTOP_STARTUP_ID; with neither set, the token is
    // empty. Both variables are unset first, so values from the test's own environment cannot leak
    // into a case.
    const Case cases[] = {
        {(runtime_ / "work").string(), "xdg-token-1", "startup-1", "xdg-token-1"},
        {"/", nullptr, "launcher-42_TIME1234", "launcher-42_TIME1234"},
        {"/", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected_token);
        const std::size_t before = seen.size();
        pid_t pid = launch([&] {
            if (::chdir(c.cwd.c_str()) != 0) ::_exit(kFailed);
            ::unsetenv("XDG_ACTIVATION_TOKEN");
            ::unsetenv("DESKTOP_STARTUP_ID");
            if (c.activation_token) ::setenv("XDG_ACTIVATION_TOKEN", c.activation_token, 1);
            if (c.startup_id) ::setenv("DESKTOP_STARTUP_ID", c.startup_id, 1);
        });
        ASSERT_EQ(serve_until_exit(pid), kHandedOver);
        // The acknowledgement comes after the handler: it has run by the time the launch ends.
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().cwd, c.cwd);
        EXPECT_EQ(seen.back().args, own_command_line());
        EXPECT_EQ(seen.back().token, c.expected_token);
        EXPECT_TRUE(seen.back().on_main_thread);
        // The token can be read only while the handler runs; afterwards it is empty again.
        EXPECT_EQ(primary.activation_token(), "");
    }
}

TEST_F(SingleInstanceTest, MalformedMessageIsDroppedAndTheListenerStaysUp) {
    SingleInstance primary;
    int calls = 0;
    ASSERT_TRUE(primary.acquire(kIdentifier, [&](auto, auto) { ++calls; }).ok());

    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char junk[] = "hello there, no tag and no terminators";
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE. Shutting down the write
    // side tells the primary that the message has ended.
    ASSERT_EQ(::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof junk - 1));
    ::shutdown(fd, SHUT_WR);
    std::optional<ssize_t> answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        char buffer[16];
        // A non-blocking read returns -1 while nothing has arrived, so the loop keeps turning the
        // main loop. Zero bytes means the primary closed the connection without sending anything.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n >= 0) answer = n;
    }
    ::close(fd);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 0) << "closed without an acknowledgement";
    EXPECT_EQ(calls, 0);

    // A proper launch afterwards still reaches the handler, so the listener survived the junk.
    EXPECT_EQ(serve_until_exit(launch()), kHandedOver);
    EXPECT_EQ(calls, 1);
}

TEST_F(SingleInstanceTest, StaleSocketIsReplaced) {
    // A socket file with no listener is removed and replaced, and later launches reach the new
    // primary.
    leave_stale_socket();
    SingleInstance primary;
    int calls = 0;
    auto outcome = primary.acquire(kIdentifier, [&](auto, auto) { ++calls; });
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstance::Outcome::Primary);
    EXPECT_EQ(serve_until_exit(launch()), kHandedOver);
    EXPECT_EQ(calls, 1);
}

TEST_F(SingleInstanceTest, SomethingOtherThanASocketIsLeftAlone) {
    // A regular file at the socket path makes acquire() fail with an error naming the path, and
    // the file's content is left unchanged.
    std::ofstream(path_) << "not a socket";
    SingleInstance primary;
    auto outcome = primary.acquire(kIdentifier, {});
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().find(path_), std::string::npos) << outcome.error();
    std::ifstream in(path_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a socket");
}

TEST_F(SingleInstanceTest, ReleaseRemovesTheSocketSoTheNextLaunchIsPrimary) {
    {
        SingleInstance primary;
        ASSERT_TRUE(primary.acquire(kIdentifier, {}).ok());
        primary.release();
        // symlink_status() checks the path itself, without following it, so any leftover entry
        // would be seen.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
        primary.release();  // a second release is harmless
    }
    EXPECT_EQ(serve_until_exit(launch()), kBecamePrimary);

    // A socket that replaced ours (a re-executed program's) is not ours to remove.
    fs::remove(path_);
    // The old path is removed first so this acquire does not meet the socket of the previous
    // primary.
    SingleInstance primary;
    ASSERT_TRUE(primary.acquire(kIdentifier, {}).ok());
    fs::remove(path_);
    leave_stale_socket();
    // The socket now at the path is a different one, so release() leaves it in place.
    primary.release();
    EXPECT_TRUE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(SingleInstanceTest, ListenerOfAnotherUserIsNotTrusted) {
    // Skips itself unless the test runs as root, because switching to another user requires it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The peer credentials are taken at listen(): bind as ourselves, listen as "nobody".
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        // 65534 is the uid the file's own comment calls "nobody". The socket file was created by
        // root before the switch.
        if (::setuid(65534) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    // The byte arrives only once the child listens, so acquire() below meets a live listener owned
    // by another user.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    SingleInstance launch;
    auto outcome = launch.acquire(kIdentifier, {});
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().find("another user"), std::string::npos) << outcome.error();
    // A socket owned by another user is reported as an error and its file is not removed.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path_)));
}

}  // namespace
