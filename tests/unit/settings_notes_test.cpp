/*
 * Checks the note files a SettingsFolder keeps for each extension: .ids lists that hold only the
 * 64 most recent ids, .applied lists that hold all of them, and .json snapshots written by
 * write_atomically. Each test starts from a fresh temporary folder in which the settings folder
 * does not exist yet, so the first write must create it. Writes go through a .partial file that is
 * renamed into place. The tests check that a failed write keeps the old file, that notes changing
 * nothing leave the file untouched, and that with no folder (nullopt) reads give empty lists and
 * writes do nothing. A failed note is reported as one [Vanu] line on stderr.
 */
#include "app/extensions/settings_notes.h"
#include "app_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Notes = std::vector<std::string>;

namespace {

class SettingsNotesTest : public ::testing::Test {
protected:
    static std::string read(const fs::path& path) { return vanu::test::read_file(path.string()); }
    static void put(const fs::path& path, const std::string& text) { vanu::test::write_file(path.string(), text); }
    // The result of ::stat is ignored, so a path that cannot be read gives a zeroed struct.
    static struct stat stat_of(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info;
    }

    // Members are initialised in declaration order: temp_ must come first because folder_ is built
    // from it, and settings_ is built from folder_.
    vanu::test::TempDir temp_{"vanu-settings-notes"};
    // Not there yet: the first write makes it.
    std::string folder_ = temp_.file("data/extension-settings");
    vanu::extensions::SettingsFolder settings_{folder_};
};

// Each note lives at folder/extension.kind and the snapshot at folder/extension.json. Without a
// folder there is no path.
TEST_F(SettingsNotesTest, PathsAreNamedAfterTheExtensionAndKind) {
    EXPECT_EQ(vanu::extensions::note_path(settings_, "reader", "ids"), folder_ + "/reader.ids");
    EXPECT_EQ(vanu::extensions::note_path(settings_, "reader", "applied"), folder_ + "/reader.applied");
    EXPECT_EQ(vanu::extensions::snapshot_path(settings_, "reader"), folder_ + "/reader.json");
    EXPECT_EQ(vanu::extensions::note_path(std::nullopt, "reader", "ids"), std::nullopt);
    EXPECT_EQ(vanu::extensions::snapshot_path(std::nullopt, "reader"), std::nullopt);
}

TEST_F(SettingsNotesTest, ReadsLinesOfNoteFiles) {
    struct Case {
        std::string text;
        Notes notes;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},        // the last line needs no line
                                     // end
        {"a\r\nb\r", {"a", "b\r"}},  // a CR drops only before an LF
        {"a\r\rb\n", {"a\r\rb"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\n", {""}},
        {"", {}},
        {"a\n\xFF\n", {}},  // not UTF-8: nothing
    };
    // The same file is rewritten for every case. A lone CR stays part of its line. A single byte
    // that is not UTF-8 makes the whole file read as no notes, not just its own line.
    for (const Case& c : cases) {
        put(folder_ + "/x.ids", c.text);
        EXPECT_EQ(vanu::extensions::read_notes(settings_, "x", "ids"), c.notes) << c.text;
    }
    EXPECT_EQ(vanu::extensions::read_notes(settings_, "missing", "ids"), Notes{});
    EXPECT_EQ(vanu::extensions::read_notes(std::nullopt, "x", "ids"), Notes{});
    // A folder where the file should be cannot be read: no notes.
    fs::create_directories(folder_ + "/dir.ids");
    EXPECT_EQ(vanu::extensions::read_notes(settings_, "dir", "ids"), Notes{});
}

// The first of 65 ids is dropped. The file keeps the 64 most recent in the order they were noted,
// so expected starts at s2.
TEST_F(SettingsNotesTest, SeenIdsKeepTheLast64) {
    std::string expected;
    for (int i = 1; i <= 65; ++i) {
        vanu::extensions::note_seen(settings_, "reader", "s" + std::to_string(i));
        if (i > 1) expected += "s" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(read(folder_ + "/reader.ids"), expected);
    EXPECT_EQ(vanu::extensions::read_notes(settings_, "reader", "ids").size(), 64U);
}

// Applied ids have no cap and keep the order in which they were noted.
TEST_F(SettingsNotesTest, AppliedIdsAreAllKept) {
    for (int i = 1; i <= 70; ++i) vanu::extensions::note_applied(settings_, "reader", "b" + std::to_string(i));
    auto notes = vanu::extensions::read_notes(settings_, "reader", "applied");
    ASSERT_EQ(notes.size(), 70U);
    EXPECT_EQ(notes.front(), "b1");
    EXPECT_EQ(notes.back(), "b70");
}

// Noting known ids again, or an empty id, must neither write nor print. An unchanged inode shows
// that no temporary file was renamed over the file, and an unchanged mtime shows that nothing was
// written in place.
TEST_F(SettingsNotesTest, IdsThatChangeNothingLeaveTheFileAlone) {
    vanu::extensions::note_seen(settings_, "reader", "s1");
    vanu::extensions::note_seen(settings_, "reader", "s2");
    const fs::path file = folder_ + "/reader.ids";
    const struct stat before = stat_of(file);
    ::testing::internal::CaptureStderr();
    for (const char* id : {"s1", "s2", ""}) vanu::extensions::note_seen(settings_, "reader", id);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read(file), "s1\ns2\n");  // s1 keeps its place: seeing it again does not refresh it
    const struct stat after = stat_of(file);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(fs::exists(file.string() + ".partial"));

    // An empty id on a first note creates nothing, not even the folder.
    vanu::extensions::note_applied(settings_, "other", "");
    EXPECT_FALSE(fs::exists(folder_ + "/other.applied"));
}

// An id already in the file leaves its CRLF bytes as they are. A new id rewrites the whole file
// with LF endings.
TEST_F(SettingsNotesTest, CrLfFilesAreRewrittenWithLineFeedsWhenAnIdIsAdded) {
    put(folder_ + "/reader.applied", "b1\r\nb2\r\n");
    vanu::extensions::note_applied(settings_, "reader", "b2");
    EXPECT_EQ(read(folder_ + "/reader.applied"), "b1\r\nb2\r\n");
    vanu::extensions::note_applied(settings_, "reader", "b3");
    EXPECT_EQ(read(folder_ + "/reader.applied"), "b1\nb2\nb3\n");
}

// The bad byte makes the file read as empty, so b1 counts as new and the rewrite holds b1 alone,
// dropping the unreadable line.
TEST_F(SettingsNotesTest, UnreadableNotesAreRewrittenWithTheNewIdAlone) {
    put(folder_ + "/reader.applied", "b1\n\xFF\n");
    vanu::extensions::note_applied(settings_, "reader", "b1");
    EXPECT_EQ(read(folder_ + "/reader.applied"), "b1\n");
}

TEST_F(SettingsNotesTest, WithoutAFolderNothingIsWritten) {
    vanu::extensions::note_seen(std::nullopt, "reader", "s1");
    vanu::extensions::note_applied(std::nullopt, "reader", "b1");
    // Not even the parent of the settings folder is made.
    EXPECT_FALSE(fs::exists(temp_.file("data")));
}

// Notes are stored one id per line, so an id holding a CR or LF would not read back as itself.
// Each such id is refused with the same message, and the file stays as it was.
TEST_F(SettingsNotesTest, IdsWithALineBreakAreNotNoted) {
    vanu::extensions::note_applied(settings_, "reader", "b1");
    for (const char* id : {"b2\n", "b2\r", "a\nb", "\r\n"}) {
        ::testing::internal::CaptureStderr();
        vanu::extensions::note_applied(settings_, "reader", id);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[Vanu] Could not note the settings of the extension reader: the id holds a line break\n");
    }
    EXPECT_EQ(read(folder_ + "/reader.applied"), "b1\n");
}

TEST_F(SettingsNotesTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
    vanu::extensions::note_seen(settings_, "reader", "s1");
    // A folder where the temporary file goes: the write fails even for root.
    fs::create_directories(folder_ + "/reader.ids.partial");
    ::testing::internal::CaptureStderr();
    vanu::extensions::note_seen(settings_, "reader", "s2");
    std::string printed = ::testing::internal::GetCapturedStderr();
    // rfind from position 0 checks that the message starts with the prefix. The message also names
    // the temporary path and ends in one newline.
    EXPECT_EQ(printed.rfind("[Vanu] Could not note the settings of the extension reader: ", 0), 0U) << printed;
    EXPECT_NE(printed.find("reader.ids.partial"), std::string::npos) << printed;
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_EQ(read(folder_ + "/reader.ids"), "s1\n");

    // Once the way is clear, the next note goes through.
    fs::remove(folder_ + "/reader.ids.partial");
    // s2 is added now, because the failed note left no trace to catch up on.
    vanu::extensions::note_seen(settings_, "reader", "s2");
    EXPECT_EQ(read(folder_ + "/reader.ids"), "s1\ns2\n");
}

TEST_F(SettingsNotesTest, WriteAtomicallyReplacesWholeThroughAPartialFile) {
    // The deep folder does not exist yet, so write_atomically must make the missing parents.
    const std::string file = folder_ + "/deep/reader.json";
    ASSERT_TRUE(vanu::extensions::write_atomically(file, "{\"id\":\"s1\",\"long\":\"aaaaaaaaaaaa\"}"));
    ASSERT_TRUE(vanu::extensions::write_atomically(file, "{\"id\":\"s2\"}"));
    // The shorter text replaced the longer one whole, leaving no tail, and no .partial file
    // remains.
    EXPECT_EQ(read(file), "{\"id\":\"s2\"}");
    EXPECT_FALSE(fs::exists(file + ".partial"));

    // A stale temporary file left by an earlier failure is written over.
    put(file + ".partial", "stale stale stale stale");
    ASSERT_TRUE(vanu::extensions::write_atomically(file, "{}"));
    EXPECT_EQ(read(file), "{}");
    EXPECT_FALSE(fs::exists(file + ".partial"));

    // A failed rename (a non-empty folder in the file's place) gives the error.
    fs::create_directories(folder_ + "/busy.json/inside");
    auto failed = vanu::extensions::write_atomically(folder_ + "/busy.json", "{}");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("busy.json"), std::string::npos) << failed.error();

    // A parent that is a file: the folders cannot be made.
    put(temp_.file("plain"), "x");
    auto no_folder = vanu::extensions::write_atomically(temp_.file("plain/reader.json"), "{}");
    ASSERT_FALSE(no_folder);
    // When the folders cannot be made, no temporary file is left and the file in the way is
    // unchanged.
    EXPECT_FALSE(fs::exists(temp_.file("plain/reader.json.partial")));
    EXPECT_EQ(read(temp_.file("plain")), "x");
}

}  // namespace
