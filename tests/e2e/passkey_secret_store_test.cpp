// The passkey wrapping key in a real Secret Service (the test session's gnome-keyring), and what
// happens where no Secret Service answers.
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/secret_store.h"

namespace vanu::platform {
namespace {

// Runs this test program again in a fresh process (libsecret keeps one connection per process,
// which a forked copy cannot use), running only `filter`, with `extra` added to the environment.
// Gives the exit status, and what the child wrote to standard output.
int run_self(const std::string& filter, const std::vector<std::string>& extra, std::string* output = nullptr) {
    std::vector<std::string> environment = extra;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const std::string& added : extra)
            replaced = replaced || text.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0;
        if (!replaced) environment.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string filter_arg = "--gtest_filter=" + filter;
    char self[] = "/proc/self/exe";
    char also_disabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter_arg.data(), also_disabled, nullptr};

    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    int spawned = posix_spawn(&child, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PasskeySecretStore, WrappingKeyIsMadeOnceAndKept) {
    ASSERT_TRUE(secret_service_answers()) << "the test session has no Secret Service";
    const std::string application = "org.vanu.test.secret-store";
    forget_passkey_wrapping_key(application);

    WrappingKey absent = passkey_wrapping_key(application, false);
    ASSERT_TRUE(absent.ok) << absent.error;
    EXPECT_TRUE(absent.key.empty());

    WrappingKey made = passkey_wrapping_key(application, true);
    ASSERT_TRUE(made.ok) << made.error;
    ASSERT_EQ(made.key.size(), passkey_wrapping_key_size);
    EXPECT_NE(made.key, std::vector<std::uint8_t>(passkey_wrapping_key_size, 0));

    WrappingKey again = passkey_wrapping_key(application, true);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.key, made.key);
    EXPECT_EQ(passkey_wrapping_key(application, false).key, made.key);

    // Another application has a key of its own.
    WrappingKey other = passkey_wrapping_key(application + ".other", true);
    ASSERT_TRUE(other.ok);
    EXPECT_NE(other.key, made.key);

    EXPECT_TRUE(forget_passkey_wrapping_key(application));
    EXPECT_TRUE(forget_passkey_wrapping_key(application + ".other"));
    EXPECT_TRUE(passkey_wrapping_key(application, false).key.empty());
}

const char* race_application = "org.vanu.test.secret-store-race";

// Run only by the tests below, in processes of their own.
// One racer: prints the key it got as hex between markers.
TEST(PasskeySecretStoreChild, DISABLED_TakeTheKey) {
    WrappingKey key = passkey_wrapping_key(race_application, true);
    ASSERT_TRUE(key.ok) << key.error;
    ASSERT_EQ(key.key.size(), passkey_wrapping_key_size);
    std::string hex;
    for (std::uint8_t b : key.key) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    std::printf("\nKEY<%s>\n", hex.c_str());
}

TEST(PasskeySecretStoreChild, DISABLED_NoServiceNoKey) {
    EXPECT_FALSE(secret_service_answers());
    WrappingKey key = passkey_wrapping_key("org.vanu.test.no-service", true);
    EXPECT_FALSE(key.ok);
    EXPECT_TRUE(key.key.empty());
}

// Processes racing to make the first key all end up with the one key that is stored.
TEST(PasskeySecretStore, ConcurrentFirstUseAgreesOnOneKey) {
    forget_passkey_wrapping_key(race_application);
    std::vector<std::thread> racers;
    std::vector<std::string> outputs(4);
    std::vector<int> statuses(4, -1);
    for (std::size_t i = 0; i < outputs.size(); ++i)
        racers.emplace_back(
            [&, i] { statuses[i] = run_self("PasskeySecretStoreChild.DISABLED_TakeTheKey", {}, &outputs[i]); });
    for (auto& racer : racers) racer.join();

    WrappingKey stored = passkey_wrapping_key(race_application, false);
    ASSERT_TRUE(stored.ok);
    ASSERT_EQ(stored.key.size(), passkey_wrapping_key_size);
    std::string hex;
    for (std::uint8_t b : stored.key) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(statuses[i], 0) << outputs[i];
        EXPECT_NE(outputs[i].find("KEY<" + hex + ">"), std::string::npos) << outputs[i];
    }
    forget_passkey_wrapping_key(race_application);
}

TEST(PasskeySecretStore, WithoutASecretServiceNothingIsMade) {
    std::string output;
    EXPECT_EQ(run_self("PasskeySecretStoreChild.DISABLED_NoServiceNoKey",
                       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vanu-no-bus"}, &output),
              0)
        << output;
}

}  // namespace
}  // namespace vanu::platform
