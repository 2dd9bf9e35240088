/*
 * Tests whole-file replacement and exclusive creation on POSIX. The fixture gives each test its
 * own temporary folder and lists its entries, so a test can tell whether any helper file was left
 * beside the target. FileSizeLimit lowers the file-size limit for its lifetime and ignores
 * SIGXFSZ, so a write that crosses the limit fails with an error instead of ending the process.
 * Tests scope it in a block so the limit is lifted before they read results back.
 */
#include "util/atomic_file.h"
#include "app_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    static std::string read(const fs::path& path) { return vanu::test::read_file(path.string()); }
    static void put(const fs::path& path, const std::string& text) { vanu::test::write_file(path.string(), text); }
    // Only names are collected. A leftover temporary file under any name shows up as an extra
    // entry.
    std::set<std::string> names_in_folder() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
        return names;
    }

    vanu::test::TempDir temp_{"vanu-atomic"};
    // This must be declared after temp_, because members initialize in declaration order and this
    // reads temp_.
    fs::path folder_ = temp_.path();
};

// Makes every write past `bytes` fail with EFBIG, so a write fails halfway even for root.
class FileSizeLimit {
public:
    // The old limit and the old SIGXFSZ handler are saved so the destructor can restore both. Only
    // the soft limit changes; the hard limit stays as it was. Without SIG_IGN, the signal's
    // default action would terminate the test process at the first write past the limit.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(AtomicFileTest, ReplacesTheWholeContentAndLeavesNoTemporaryFile) {
    const fs::path target = folder_ / "state.json";
    struct Case {
        const char* old_text;  // nullptr: no file yet
        std::string new_text;
    };
    // The cases cover creating a missing file, shrinking a longer file (no old bytes may remain
    // past the new end), growing to 200000 bytes, and writing an empty text.
    const Case cases[] = {
        {nullptr, "{\"first\":true}"},
        {"a much longer old text than the new one", "short"},
        {"short", std::string(200000, 'x')},
        {"something", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.new_text.substr(0, 20));
        // The previous iteration left a file, so removing it first lets the nullptr case start
        // with none.
        fs::remove(target);
        if (c.old_text) put(target, c.old_text);
        auto written = vanu::write_file_atomically(target, c.new_text);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(read(target), c.new_text);
        // The folder holds state.json and nothing else, so no temporary file survived the write.
        EXPECT_EQ(names_in_folder(), std::set<std::string>{"state.json"});
    }
}

// The requested mode 0600 applies only to a newly created file; an existing file replaced with
// 0600 still reports 0644. Masking with 07777 drops the file-type bits before comparing.
TEST_F(AtomicFileTest, NewFileGetsTheModeAndAReplacedFileKeepsItsOwn) {
    const fs::path fresh = folder_ / "fresh";
    ASSERT_TRUE(vanu::write_file_atomically(fresh, "x", 0600).ok());
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const fs::path shared = folder_ / "shared";
    put(shared, "old");
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    ASSERT_TRUE(vanu::write_file_atomically(shared, "new", 0600).ok());
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(AtomicFileTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    const fs::path target = folder_ / "state.json";
    put(target, "old content");
    {
        // With a 64-byte limit, a 4096-byte text cannot fit, so the write fails partway. The error
        // text must contain the target path.
        FileSizeLimit limit(64);
        auto written = vanu::write_file_atomically(target, std::string(4096, 'n'));
        ASSERT_FALSE(written.ok());
        EXPECT_NE(written.error().find(target.string()), std::string::npos) << written.error();
    }
    // After the limit is lifted, the target still holds its old content and no helper file
    // remains.
    EXPECT_EQ(read(target), "old content");
    EXPECT_EQ(names_in_folder(), std::set<std::string>{"state.json"});
}

// The write fails, and the missing folder is not created on the way.
TEST_F(AtomicFileTest, MissingFolderIsAnError) {
    const fs::path target = folder_ / "absent" / "state.json";
    EXPECT_FALSE(vanu::write_file_atomically(target, "x").ok());
    EXPECT_FALSE(fs::exists(folder_ / "absent"));
}

// The returned value says whether the file was created: true the first time, false when the name
// is taken. A taken name keeps its first content.
TEST_F(AtomicFileTest, ExclusiveCreateNeverReplacesAnything) {
    const fs::path target = folder_ / "report.pdf";
    auto first = vanu::create_file_exclusively(target, "first");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(*first);
    auto second = vanu::create_file_exclusively(target, "second");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_EQ(read(target), "first");

    // A dangling link is a taken name: following it would create a file wherever it points.
    const fs::path link = folder_ / "link";
    // The link points to a path that does not exist, so it dangles.
    fs::create_symlink(folder_ / "elsewhere", link);
    auto through_link = vanu::create_file_exclusively(link, "x");
    ASSERT_TRUE(through_link.ok()) << through_link.error();
    EXPECT_FALSE(*through_link);
    // Nothing was created at the place the link points to.
    EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
}

TEST_F(AtomicFileTest, ExclusiveCreateRemovesAPartlyWrittenFile) {
    const fs::path target = folder_ / "big.bin";
    {
        FileSizeLimit limit(64);
        // Creation fails at the size limit, and the partly written file is removed. symlink_status
        // is used so that even a dangling link left under that name would count as existing.
        EXPECT_FALSE(vanu::create_file_exclusively(target, std::string(4096, 'b')).ok());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

}  // namespace
