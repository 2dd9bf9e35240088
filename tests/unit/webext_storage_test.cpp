/*
 * Tests ExtensionStorage only through its public calls. get is checked with every key form, and
 * set, remove and clear with their change records. The local, sync and session areas must stay
 * apart, and only local and sync may reach the backing file. The file tests also check that
 * unparsable content is moved to a ".unreadable" copy and that a failed write leaves the area as
 * it was. Each test gets a fresh temporary folder from the fixture.
 */
#include "temp_dir.h"
#include "webext/api/storage_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;
using vanu::webext::ExtensionStorage;
using vanu::webext::StorageArea;

namespace {

std::string read(const fs::path& path) {
    // Binary mode keeps the bytes exactly as written, so the set-aside copy can be compared with
    // the raw bad content.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class StorageTest : public ::testing::Test {
protected:
    vanu::test::TempDir temp_{"vanu-ext-storage"};
    // The "data" folder is not created here, so the first write must create it, and the
    // failed-write test can block it with a plain file.
    std::string file_ = temp_.file("data/ext-a.json");
};

TEST_F(StorageTest, GetAnswersEveryKeyFormAsBrowsersDo) {
    ExtensionStorage storage("a", "");
    ASSERT_TRUE(storage.set(StorageArea::local, json{{"color", "red"}, {"count", 3}, {"list", {1, 2}}}).ok());

    struct Case {
        const char* name;
        json keys;
        json expected;
    };
    // With a defaults object the stored value wins and only absent keys take the default, so
    // "color" stays "red" while "size" becomes 10.
    const Case cases[] = {
        {"null gives everything", nullptr, json{{"color", "red"}, {"count", 3}, {"list", {1, 2}}}},
        {"one key", "color", json{{"color", "red"}}},
        {"a missing key gives nothing", "size", json::object()},
        {"a key list gives those stored", json{"count", "size", "list"}, json{{"count", 3}, {"list", {1, 2}}}},
        {"an empty list", json::array(), json::object()},
        {"defaults fill what is missing only", json{{"color", "blue"}, {"size", 10}},
         json{{"color", "red"}, {"size", 10}}},
        {"a null default is kept", json{{"size", nullptr}}, json{{"size", nullptr}}},
        {"an empty object", json::object(), json::object()},
    };
    for (const auto& c : cases) {
        auto got = storage.get(StorageArea::local, c.keys);
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
    // A bare number, or a list holding a non-string, is refused rather than read as an empty
    // request.
    EXPECT_FALSE(storage.get(StorageArea::local, 5).ok());
    EXPECT_FALSE(storage.get(StorageArea::local, json{"a", 1}).ok());
}

TEST_F(StorageTest, ChangeRecordsNameOnlyWhatChanged) {
    ExtensionStorage storage("a", "");
    auto first = storage.set(StorageArea::sync, json{{"a", 1}, {"b", "x"}});
    ASSERT_TRUE(first.ok());
    // A key with no earlier value gets only "newValue" in the change record.
    EXPECT_EQ(*first, (json{{"a", {{"newValue", 1}}}, {"b", {{"newValue", "x"}}}}));

    // "a" is written again with an equal value, so it is left out of the record; only "b", whose
    // value changed, appears with both old and new values.
    auto second = storage.set(StorageArea::sync, json{{"a", 1}, {"b", {{"deep", true}}}});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, (json{{"b", {{"oldValue", "x"}, {"newValue", {{"deep", true}}}}}}));

    // Removing an absent key such as "nothing" adds no entry, so a second removal of "a" returns
    // an empty object.
    auto removed = storage.remove(StorageArea::sync, json{"a", "nothing"});
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, (json{{"a", {{"oldValue", 1}}}}));
    EXPECT_EQ(*storage.remove(StorageArea::sync, "a"), json::object());

    auto cleared = storage.clear(StorageArea::sync);
    ASSERT_TRUE(cleared.ok());
    EXPECT_EQ(*cleared, (json{{"b", {{"oldValue", {{"deep", true}}}}}}));
    EXPECT_EQ(*storage.get(StorageArea::sync, nullptr), json::object());

    // set takes only an object of items, and remove takes no object.
    EXPECT_FALSE(storage.set(StorageArea::sync, json::array()).ok());
    EXPECT_FALSE(storage.remove(StorageArea::sync, json{{"a", 1}}).ok());
}

TEST_F(StorageTest, AreasAreSeparate) {
    ExtensionStorage storage("a", "");
    ASSERT_TRUE(storage.set(StorageArea::local, json{{"k", "local"}}).ok());
    ASSERT_TRUE(storage.set(StorageArea::sync, json{{"k", "sync"}}).ok());
    ASSERT_TRUE(storage.set(StorageArea::session, json{{"k", "session"}}).ok());
    EXPECT_EQ((*storage.get(StorageArea::local, "k"))["k"], "local");
    EXPECT_EQ((*storage.get(StorageArea::sync, "k"))["k"], "sync");
    EXPECT_EQ((*storage.get(StorageArea::session, "k"))["k"], "session");
    ASSERT_TRUE(storage.clear(StorageArea::local).ok());
    EXPECT_EQ((*storage.get(StorageArea::sync, "k"))["k"], "sync");
}

TEST_F(StorageTest, LocalAndSyncSurviveARestartSessionDoesNot) {
    {
        // The inner scope ends this instance before a second one reads the same file.
        ExtensionStorage storage("a", file_);
        ASSERT_TRUE(storage.set(StorageArea::local, json{{"n", 1}, {"text", "é \"q\""}}).ok());
        ASSERT_TRUE(storage.set(StorageArea::sync, json{{"s", {1, nullptr, false}}}).ok());
        ASSERT_TRUE(storage.set(StorageArea::session, json{{"tmp", 1}}).ok());
        // Removing after setting checks that the file holds the latest state, not the first write.
        ASSERT_TRUE(storage.remove(StorageArea::local, "n").ok());
    }
    EXPECT_TRUE(fs::exists(file_));
    ExtensionStorage again("a", file_);
    EXPECT_EQ(*again.get(StorageArea::local, nullptr), (json{{"text", "é \"q\""}}));
    EXPECT_EQ(*again.get(StorageArea::sync, nullptr), (json{{"s", {1, nullptr, false}}}));
    EXPECT_EQ(*again.get(StorageArea::session, nullptr), json::object());
    // Nothing but the file itself is left in the folder: no temporary files.
    int entries = 0;
    // Counting the folder's entries catches any temporary file left behind by writing.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(file_).parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(StorageTest, SessionAloneWritesNoFile) {
    ExtensionStorage storage("a", file_);
    ASSERT_TRUE(storage.set(StorageArea::session, json{{"tmp", 1}}).ok());
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(StorageTest, AnUnreadableFileIsSetAsideNotLost) {
    fs::create_directories(fs::path(file_).parent_path());
    // The contents are truncated JSON, valid JSON that is not an object, and raw bytes.
    for (const std::string bad : {"{\"local\": {", "[1,2]", "\xff\xfe"}) {
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << bad;
        // Stderr is captured around the constructor alone, so the message must come while loading.
        testing::internal::CaptureStderr();
        ExtensionStorage storage("ext-a", file_);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[Vanu] The stored data of the extension ext-a could not be read"), std::string::npos)
            << err;
        EXPECT_EQ(*storage.get(StorageArea::local, nullptr), json::object());
        EXPECT_EQ(read(file_ + ".unreadable"), bad);
        ASSERT_TRUE(storage.set(StorageArea::local, json{{"fresh", true}}).ok());
        // A new instance sees only the fresh item, which shows the bad content was replaced on
        // disk.
        EXPECT_EQ(*ExtensionStorage("ext-a", file_).get(StorageArea::local, nullptr), (json{{"fresh", true}}));
    }
}

TEST_F(StorageTest, AFailedWriteIsReportedAndUndone) {
    // The data folder's place is taken by a file, so nothing can be written.
    std::ofstream(temp_.file("data"), std::ios::binary) << "x";
    ExtensionStorage storage("a", file_);
    auto set = storage.set(StorageArea::local, json{{"k", 1}});
    ASSERT_FALSE(set.ok());
    // rfind with a start of 0 serves as a starts-with check on the error text.
    EXPECT_EQ(set.error().rfind("Could not store the items: ", 0), 0u) << set.error();
    // The refused item is not kept in memory either.
    EXPECT_EQ(*storage.get(StorageArea::local, nullptr), json::object());
    // Session storage never touches the file.
    EXPECT_TRUE(storage.set(StorageArea::session, json{{"k", 1}}).ok());
}

TEST_F(StorageTest, BytesInUseCountsKeysAndValues) {
    ExtensionStorage storage("a", "");
    ASSERT_TRUE(storage.set(StorageArea::local, json{{"ab", "xy"}, {"n", 10}}).ok());
    // Each item counts its key length plus its serialized value: "ab" 2 + "\"xy\"" 4 + "n" 1 +
    // "10" 2 = 9.
    EXPECT_EQ(*storage.bytes_in_use(StorageArea::local, nullptr), 2u + 4u + 1u + 2u);
    EXPECT_EQ(*storage.bytes_in_use(StorageArea::local, "n"), 3u);
    EXPECT_EQ(*storage.bytes_in_use(StorageArea::local, json{"zz"}), 0u);
}

}  // namespace
