// passkeys.json: reading rules, the written layout, replacement of a relying party's user, and
// saves that leave either the old or the new file behind, never a torn one.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/passkey/store.h"
#include "temp_dir.h"

namespace vanu::passkey {
namespace {

// The folder the store lives in.
class TempFolder : public test::TempDir {
public:
    TempFolder() : TempDir("vanu-passkey-store") {}
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Fills the remaining fields with an empty display name and a fixed key, so tests vary only id,
// relying party, user, time and name.
Passkey record(std::string id, std::string rp, std::string user, std::uint64_t created, std::string name = "") {
    return Passkey{std::move(id), std::move(rp), std::move(user), std::move(name), "", "a2V5", created};
}

// Compares every field one by one, which is the equality these tests rely on.
bool same(const Passkey& a, const Passkey& b) {
    return a.id == b.id && a.rp_id == b.rp_id && a.user_handle == b.user_handle && a.user_name == b.user_name &&
           a.display_name == b.display_name && a.key == b.key && a.created == b.created;
}

TEST(PasskeyStore, WrittenLayoutAndRoundTrip) {
    Store store;
    // This first record tests escaping and range: a quote and a non-ASCII letter in user_name, a
    // newline in display_name, and the largest 64-bit created value.
    store.passkeys.push_back(Passkey{"AAAAAAAAAAAAAAAAAAAAAA", "example.com", "dXNlcg", "Zoë \"z\"", "山田\n太郎",
                                     "S2V5Lw==", 18446744073709551615ULL});
    store.passkeys.push_back(record("BBBBBBBBBBBBBBBBBBBBBB", "localhost", "aGk", 0));
    const std::string text = store_text(store);
    // rfind(prefix, 0) == 0 checks that the text starts with this prefix. The file must open with
    // exactly this layout: two-space indents, one member per line in this order, non-ASCII written
    // as it is, quotes and newlines escaped, and created as a bare number.
    EXPECT_EQ(text.rfind("{\n  \"passkeys\": [\n    {\n      \"id\": \"AAAAAAAAAAAAAAAAAAAAAA\",\n"
                         "      \"rp_id\": \"example.com\",\n      \"user_handle\": \"dXNlcg\",\n"
                         "      \"user_name\": \"Zoë \\\"z\\\"\",\n      \"display_name\": \"山田\\n太郎\",\n"
                         "      \"key\": \"S2V5Lw==\",\n      \"created\": 18446744073709551615\n    },\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.back(), '}');
    // The empty store fixes the layout's frame, and the text ends at the closing brace with no
    // trailing newline.
    EXPECT_EQ(store_text(Store{}), "{\n  \"passkeys\": []\n}");

    auto read = parse_store_text(text);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->passkeys.size(), 2u);
    EXPECT_TRUE(same(read->passkeys[0], store.passkeys[0]));
    EXPECT_TRUE(same(read->passkeys[1], store.passkeys[1]));
    // Writing what was read gives back the same text, so the layout has one written form.
    EXPECT_EQ(store_text(*read), text);
}

TEST(PasskeyStore, ReadingRules) {
    const std::string full =
        R"({"id":"i","rp_id":"r","user_handle":"u","user_name":"n","display_name":"d","key":"k","created":7})";
    struct Case {
        std::string text;
        int records;  // -1: unreadable
    };
    // Readable: an empty object, an empty top-level array, surrounding whitespace, records written
    // as seven-value arrays in member order, the top level as an array whose first item is the
    // record list, and unknown members. Unreadable: a missing created, a created that is negative,
    // fractional or over 2^64-1, duplicate members, wrong types, too few array values, a null
    // list, trailing text, a byte-order mark and empty text.
    const Case cases[] = {
        {"{}", 0},
        {R"({"passkeys":[]})", 0},
        {" \n{\"passkeys\":[" + full + "]}\t", 1},
        {R"({"passkeys":[["i","r","u","n","d","k",7]]})", 1},
        {"[[" + full + "," + full + "]]", 2},
        {R"({"other":1,"passkeys":[{"id":"i","rp_id":"r","user_handle":"u","user_name":"n","display_name":"d","key":"k","created":7,"extra":{"x":[1]}}]})",
         1},
        {R"({"passkeys":[{"id":"i","rp_id":"r","user_handle":"u","user_name":"n","display_name":"d","key":"k"}]})", -1},
        {R"({"passkeys":[{"id":"i","rp_id":"r","user_handle":"u","user_name":"n","display_name":"d","key":"k","created":-1}]})",
         -1},
        {R"({"passkeys":[{"id":"i","rp_id":"r","user_handle":"u","user_name":"n","display_name":"d","key":"k","created":1.0}]})",
         -1},
        {R"({"passkeys":[{"id":"i","rp_id":"r","user_handle":"u","user_name":"n","display_name":"d","key":"k","created":18446744073709551616}]})",
         -1},
        {R"({"passkeys":[{"id":"i","id":"j","rp_id":"r","user_handle":"u","user_name":"n","display_name":"d","key":"k","created":1}]})",
         -1},
        {R"({"passkeys":[{"id":1,"rp_id":"r","user_handle":"u","user_name":"n","display_name":"d","key":"k","created":1}]})",
         -1},
        {R"({"passkeys":[["i","r","u","n","d","k"]]})", -1},
        {R"({"passkeys":[],"passkeys":[]})", -1},
        {R"({"passkeys":null})", -1},
        {R"({"passkeys":[]} {})", -1},
        {"\xEF\xBB\xBF{}", -1},
        {"", -1},
        {"[]", 0},
    };
    for (const Case& c : cases) {
        auto store = parse_store_text(c.text);
        if (c.records < 0) {
            EXPECT_FALSE(store.ok()) << c.text;
        } else {
            ASSERT_TRUE(store.ok()) << c.text << ": " << store.error();
            EXPECT_EQ(static_cast<int>(store->passkeys.size()), c.records) << c.text;
        }
    }
}

TEST(PasskeyStore, UpsertReplacesTheSameUserOfTheSameRelyingParty) {
    Store store;
    // upsert matches on relying party and user handle together. "d" shares x.com and u1 with "a",
    // so "a" is removed and "d" is added at the end, giving b, c, d. "b" stays because its relying
    // party differs.
    Store::upsert(store, record("a", "x.com", "u1", 1));
    Store::upsert(store, record("b", "y.com", "u1", 2));
    Store::upsert(store, record("c", "x.com", "u2", 3));
    Store::upsert(store, record("d", "x.com", "u1", 4));
    ASSERT_EQ(store.passkeys.size(), 3u);
    EXPECT_EQ(store.passkeys[0].id, "b");
    EXPECT_EQ(store.passkeys[1].id, "c");
    EXPECT_EQ(store.passkeys[2].id, "d");
}

TEST(PasskeyStore, LoadReportsEachKindOfFailure) {
    TempFolder folder;
    const std::string path = folder.file("passkeys.json");

    testing::internal::CaptureStderr();
    // A store file that does not exist loads as an empty store and prints nothing.
    auto missing = Store::load(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->passkeys.empty());

    write_file(path, R"({"passkeys":[{"id":"x"}]})");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Store::load(path).ok());
    // A file that is valid JSON but has a record with missing members is reported as a parse
    // failure.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vanu] The passkey store could not be parsed\n");

    // The byte 0xff is not valid UTF-8 inside a JSON string, and this case is reported as a read
    // failure with a reason after the colon, unlike the parse failure above.
    write_file(path, "{\"passkeys\":[],\"x\":\"\xff\"}");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Store::load(path).ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[Vanu] The passkey store could not be read: ", 0), 0u);

    std::filesystem::remove(path);
    // A directory at the store path is also a read failure.
    std::filesystem::create_directory(path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Store::load(path).ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[Vanu] The passkey store could not be read: ", 0), 0u);
}

TEST(PasskeyStore, SaveCreatesPrivateFileAndKeepsOrder) {
    TempFolder folder;
    const std::string path = folder.file("nested/data/passkeys.json");
    // save creates the missing nested folders and writes the store with mode 0600.
    ASSERT_TRUE(Store::save(path, record("a", "x.com", "u1", 1, "alice")).ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A temporary file left behind with loose permissions does not carry them over.
    const std::string temporary = folder.file("nested/data/passkeys.json.tmp");
    // The temporary file is the store path with ".tmp" added, in the same folder.
    EXPECT_EQ(temporary_store_path(path), temporary);
    write_file(temporary, "junk");
    ::chmod(temporary.c_str(), 0644);

    // Both saves succeed despite the stale 0644 temporary file, and the store keeps mode 0600
    // afterwards.
    ASSERT_TRUE(Store::save(path, record("b", "x.com", "u2", 2, "bob")).ok());
    ASSERT_TRUE(Store::save(path, record("c", "x.com", "u1", 3, "alice again")).ok());
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // After a successful save no temporary file is left.
    EXPECT_FALSE(std::filesystem::exists(temporary));

    auto store = Store::load(path);
    ASSERT_TRUE(store.ok());
    // Saving "c" for x.com and u1 replaced "a", so "b" comes first and "c" is at the end, carrying
    // the new name.
    ASSERT_EQ(store->passkeys.size(), 2u);
    EXPECT_EQ(store->passkeys[0].id, "b");
    EXPECT_EQ(store->passkeys[1].id, "c");
    EXPECT_EQ(store->passkeys[1].user_name, "alice again");
    // The file on disk is exactly store_text of what it holds.
    EXPECT_EQ(read_file(path), store_text(*store));
}

TEST(PasskeyStore, FailedSavesLeaveTheFileAsItWas) {
    TempFolder folder;
    const std::string path = folder.file("passkeys.json");
    ASSERT_TRUE(Store::save(path, record("a", "x.com", "u1", 1)).ok());
    const std::string before = read_file(path);

    // The temporary file cannot be opened.
    std::filesystem::create_directory(folder.file("passkeys.json.tmp"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Store::save(path, record("b", "x.com", "u2", 2)).ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vanu] Failed to save a passkey: Is a directory\n");
    EXPECT_EQ(read_file(path), before);
    std::filesystem::remove(folder.file("passkeys.json.tmp"));

    // An unreadable store is never overwritten: its records would be lost.
    write_file(path, "{\"passkeys\":[{}]}");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Store::save(path, record("c", "x.com", "u3", 3)).ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vanu] The passkey store could not be parsed\n");
    EXPECT_EQ(read_file(path), "{\"passkeys\":[{}]}");
}

// A process killed at any moment of a save leaves a store that reads and holds the record of the
// last save that had finished, or a later one. The kill is aimed at the moment the saving process
// starts changing files in the folder (reported by inotify), so it lands while bytes are written.
TEST(PasskeyStore, KillDuringSaveNeverTearsTheFile) {
    TempFolder folder;
    const std::string path = folder.file("passkeys.json");
    // A padding of 1 MiB in user_name makes each write long enough that a kill can land in the
    // middle of it.
    const std::string padding(1 << 20, 'p');
    ASSERT_TRUE(Store::save(path, record("first", "x.com", "u", 0, padding)).ok());
    // The highest created value the child has reported as fully saved so far.
    std::uint64_t confirmed = 0;
    for (int round = 0; round < 40; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Creating or changing files in the folder raises an event, which marks when the next save
        // starts.
        ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_CREATE | IN_MODIFY), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            // The child saves forever, with created counting up from just above confirmed, and
            // reports each finished n through the pipe. Exit codes 3 and 4 mark the child's own
            // failures, and the signal check below reports them.
            for (std::uint64_t n = confirmed + 1;; ++n) {
                if (!Store::save(path, record("id", "x.com", "u", n, padding)).ok()) ::_exit(3);
                if (::write(progress[1], &n, sizeof n) != sizeof n) ::_exit(4);
            }
        }
        ::close(progress[1]);
        // Let one save through, then kill when the next one starts writing (or a little later).
        std::uint64_t n = 0;
        // Blocks until the first save of this round has finished, before aiming the kill.
        if (::read(progress[0], &n, sizeof n) == sizeof n) confirmed = n;
        char events[4096];
        // The first poll, with no wait, drains events left by the finished save; an empty queue
        // still moves on. The second waits up to 5 s for the next save's first event, then stops
        // either way.
        for (int drained = 0; drained < 2;) {
            // Events of the finished save may still be queued: skip whatever is there now.
            pollfd pending{watch, POLLIN, 0};
            if (::poll(&pending, 1, drained == 0 ? 0 : 5000) <= 0) {
                if (drained == 0) {
                    ++drained;
                    continue;
                }
                break;
            }
            if (::read(watch, events, sizeof events) <= 0) break;
            ++drained;
        }
        // Rounds with round % 4 equal to 1, 2 or 3 wait 150, 300 or 450 µs before the kill, and
        // the rest kill at once, so kills land at different points of the write.
        if (round % 4) std::this_thread::sleep_for(std::chrono::microseconds(150 * (round % 4)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        while (::read(progress[0], &n, sizeof n) == sizeof n) confirmed = n;
        ::close(progress[0]);
        ::close(watch);
        // The child must have died from the kill, not stopped by itself with its own exit code.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself: " << WEXITSTATUS(status);

        auto store = Store::load(path);
        ASSERT_TRUE(store.ok()) << "round " << round << ": " << store.error().substr(0, 200);
        ASSERT_EQ(store->passkeys.size(), 1u);
        // The loaded record may come from a save not yet reported, but never from one older than
        // the last confirmed save.
        EXPECT_GE(store->passkeys[0].created, confirmed) << "round " << round;
        EXPECT_EQ(store->passkeys[0].user_name.size(), padding.size());
        // The next round's child starts counting above the value now on disk.
        confirmed = store->passkeys[0].created;
    }
}

}  // namespace
}  // namespace vanu::passkey
