// File names, the download folder, exclusive creation, notices and the command's argument record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/download/download_files.h"
#include "app/download/download_folder.h"
#include "app/download/download_names.h"
#include "app/download/download_notices.h"
#include "app/download/download_params.h"
#include "app/download/http_status.h"
#include "app_process.h"

namespace fs = std::filesystem;

namespace vanu::download {
namespace {

using test::TempDir;

// Collects the bare names of the entries directly inside folder, without recursion, so a test can
// compare a whole folder with an expected set and ignore the order.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Creates the file, or truncates it, with a little content so the name counts as taken; nothing
// reads that content back.
void touch(const fs::path& path) { std::ofstream(path) << "taken"; }

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
public:
    // Only the first set of a name records its earlier value, so setting a variable twice in one
    // test still restores the value from before the test; a null value unsets the variable instead
    // of setting it.
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts back every variable that set touched: the recorded value is set again, and a variable
    // that was absent at first touch is unset.
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    // Keyed by variable name; nullopt marks a variable that was unset before the test touched it.
    std::map<std::string, std::optional<std::string>> saved_;
};

// The table fixes what sanitize_download_filename keeps. It keeps only the last component after
// either kind of slash. It trims whitespace, including non-ASCII spaces, at both ends. It drops
// control and direction characters anywhere. It gives "download" when nothing usable is left. A
// blank last part falls back to the one before it, as "dir/ " gives "dir" and "x/\n" gives "x". A
// last part of "." or ".." gives "download" even with a name before it, as "a/.." shows. Leading
// dots are kept.
TEST(DownloadNames, SanitizedNamesArePlainNamesInsideTheFolder) {
    struct Case {
        std::string suggested;
        std::string saved;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"a\\b\\c.txt", "c.txt"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"dir/ ", "dir"},
        {"  spaced name.txt \t", "spaced name.txt"},
        {"\xE3\x80\x80wide.txt\xC2\xA0", "wide.txt"},  // ideographic space, no-break space
        {".profile", ".profile"},
        {"....", "...."},
        {"", "download"},
        {" ", "download"},
        {".", "download"},
        {"..", "download"},
        {"/..", "download"},
        {"a/..", "download"},
        {"/", "download"},
        {"\\", "download"},
        // Controls and bidirectional marks go, wherever they stand.
        {"report\xE2\x80\xAE"
         "fdp.exe",
         "reportfdp.exe"},
        {"a\nb\r\x01\x7F.txt", "ab.txt"},
        {"\xC2\x85\xC2\x9Bname\xE2\x81\xA6.txt\xE2\x80\x8F", "name.txt"},
        {"x/\n", "x"},
        {"\xE2\x80\xAE", "download"},
        {"caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt", "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt"},
    };
    // SCOPED_TRACE prints the raw suggested name with any failure, so the failing row can be found
    // in the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suggested);
        EXPECT_EQ(sanitize_download_filename(c.suggested), c.saved);
    }
    // Both separators split the name, and the parts come back from the last to the first.
    EXPECT_EQ(download_filename_components("a/b\\c"), (std::vector<std::string_view>{"c", "b", "a"}));
}

// Rows expect check_file_or_append to return a free name unchanged, and otherwise to put or
// advance a "-N" counter before the last dot. With report.pdf and report-1.pdf taken, the result
// is report-2.pdf. A trailing "-2023" is read as a counter, so the next name is "-2024". "x-+5"
// counts on to "x-6". "a-" has no digits, so "-1" is appended and gives "a--1.bin". "name." keeps
// its empty extension and becomes "name-1.".
TEST(DownloadNames, CollisionsCountUpBeforeTheExtension) {
    struct Case {
        std::vector<std::string> existing;
        std::string asked;
        std::string free;
    } cases[] = {
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf", "report-1.pdf"}, "report.pdf", "report-2.pdf"},
        {{"notes"}, "notes", "notes-1"},
        {{"report-2023.pdf"}, "report-2023.pdf", "report-2024.pdf"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar-1.gz"},
        {{".profile"}, ".profile", ".profile-1"},
        {{"x-+5.txt"}, "x-+5.txt", "x-6.txt"},
        {{"a-.bin"}, "a-.bin", "a--1.bin"},
        {{"a-4294967296.bin"}, "a-4294967296.bin", "a-4294967296-1.bin"},  // past 32 bits: not a counter
        {{"a-4294967295.bin"}, "a-4294967295.bin", "a-4294967295.bin"},    // cannot count on: given back
        {{"name."}, "name.", "name-1."},
    };
    // Each row gets a fresh TempDir, so names taken in one row cannot change the result of the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        TempDir dir;
        for (const auto& name : c.existing) touch(fs::path(dir.path()) / name);
        // The whole path goes in and comes out, folder included; only the last component is
        // expected to change.
        EXPECT_EQ(check_file_or_append(dir.path() + "/" + c.asked), dir.path() + "/" + c.free);
    }

    // The file system reads a name up to a NUL, so no count would ever find one free.
    TempDir dir;
    touch(fs::path(dir.path()) / "x.txt");
    // x.txt is taken, and every candidate would reach the file system as x.txt, cut at the NUL.
    // The expected result is the path exactly as given.
    const std::string with_nul = dir.path() + "/x.txt" + std::string(1, '\0') + ".pdf";
    EXPECT_EQ(check_file_or_append(with_nul), with_nul);
}

// Links sit at the first two candidate names: x.txt points at a real file outside the folder, and
// x-1.txt points at a missing one. Creation has to treat both names as taken. The new file must
// land at x-2.txt, the outside file must keep its content, and the dangling target must never be
// made.
TEST(DownloadFiles, CreationIsExclusiveAndNeverFollowsALink) {
    TempDir dir;
    TempDir outside;
    const fs::path secret = fs::path(outside.path()) / "secret";
    std::ofstream(secret) << "keep me";
    fs::create_symlink(secret, fs::path(dir.path()) / "x.txt");
    fs::create_symlink(fs::path(outside.path()) / "missing", fs::path(dir.path()) / "x-1.txt");  // dangling

    DownloadRegistry registry;
    auto file = registry.create_file(dir.path() + "/x.txt");
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->path(), dir.path() + "/x-2.txt");
    // The full success sequence is write, finish, keep. After keep, unfinished() no longer lists
    // the file.
    ASSERT_TRUE(file->write("new").ok());
    ASSERT_TRUE(file->finish().ok());
    ASSERT_TRUE(file->keep().ok());
    EXPECT_EQ(test::read_file(secret), "keep me");
    EXPECT_FALSE(fs::exists(fs::path(outside.path()) / "missing"));
    EXPECT_EQ(test::read_file(dir.path() + "/x-2.txt"), "new");
    EXPECT_TRUE(registry.unfinished().empty());

    // A name that cannot count further and is taken: every attempt finds it taken.
    touch(fs::path(dir.path()) / "a-4294967295.bin");
    // The only candidate is the taken name itself, so create_file reports "no free download
    // filename" and leaves the existing file alone.
    auto full = registry.create_file(dir.path() + "/a-4294967295.bin");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "no free download filename");

    // A NUL would make the system create a shorter name than the one checked.
    auto nul = registry.create_file(dir.path() + "/x" + std::string(1, '\0') + ".txt");
    // The NUL path must fail. The next check shows that no shortened "x" file appeared, and that
    // the folder still holds only the two links, the saved file and the touched name.
    EXPECT_FALSE(nul.ok());
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"x.txt", "x-1.txt", "x-2.txt", "a-4294967295.bin"}));

    // create_file does not make missing parent folders. The error is the plain system message for
    // the failed open.
    auto missing_folder = registry.create_file(dir.path() + "/no/such/folder/x.txt");
    ASSERT_FALSE(missing_folder.ok());
    EXPECT_EQ(missing_folder.error(), "No such file or directory");
}

// Eight threads ask one registry for the same name at once. Each must get its own path, and the
// folder must end with eight files, so choosing a name and creating the file cannot be split by
// another thread.
TEST(DownloadFiles, SimultaneousCreationsOfOneNameGetDifferentFiles) {
    TempDir dir;
    DownloadRegistry registry;
    constexpr int count = 8;
    std::vector<std::string> paths(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // Each thread writes only its own slot of paths, so the vector needs no lock. A failed
        // create leaves its slot empty, and that empty string would pull the distinct count below
        // eight.
        threads.emplace_back([&, i] {
            auto file = registry.create_file(dir.path() + "/same.bin");
            if (!file) return;
            paths[static_cast<std::size_t>(i)] = file->path();
            (void)file->write(std::to_string(i));
            (void)file->finish();
            (void)file->keep();
        });
    }
    // Joining every thread before reading paths makes all the slot writes visible here.
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(count));
}

// Covers the ways a file can end without being kept. discard removes it. A handle dropped without
// finish or keep removes it. shut_down removes every file still unfinished and leaves the kept
// ones.
TEST(DownloadFiles, FailedAndUnfinishedFilesAreRemoved) {
    TempDir dir;
    DownloadRegistry registry;
    {
        auto failed = registry.create_file(dir.path() + "/failed.bin");
        ASSERT_TRUE(failed.ok());
        ASSERT_TRUE(failed->write("partial").ok());
        ASSERT_TRUE(failed->discard().ok());
        // Dropped without a verdict: removed as well.
        auto dropped = registry.create_file(dir.path() + "/dropped.bin");
        ASSERT_TRUE(dropped.ok());
    }
    // Once the block's handles are gone, neither the discarded file nor the dropped one remains.
    EXPECT_TRUE(names_in(dir.path()).empty());

    auto running = registry.create_file(dir.path() + "/running.bin");
    ASSERT_TRUE(running.ok());
    ASSERT_TRUE(running->write("half of it").ok());
    // done is finished and kept, so only running is left in unfinished(), and that is the list
    // shut_down acts on.
    auto done = registry.create_file(dir.path() + "/done.bin");
    ASSERT_TRUE(done.ok());
    ASSERT_TRUE(done->finish().ok());
    ASSERT_TRUE(done->keep().ok());
    ASSERT_EQ(registry.unfinished().size(), 1u);

    // shut_down raises the cancelled flag, deletes running.bin and leaves done.bin.
    registry.shut_down();
    EXPECT_TRUE(registry.cancelled().load());
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"done.bin"});
    // The download that was running learns its file is gone; nothing new is created any more.
    EXPECT_FALSE(running->keep().ok());
    auto late = registry.create_file(dir.path() + "/late.bin");
    EXPECT_FALSE(late.ok());
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"done.bin"});
}

TEST(DownloadFolder, SettingsResolveBelowHomeOrAsAbsolutePaths) {
    TempDir home;
    ScopedEnv env;
    // HOME points at a temporary folder, so the "~" rows create their folders there; ScopedEnv
    // restores HOME when the test ends.
    env.set("HOME", home.path().c_str());
    const std::string absolute = home.path() + "/abs/olute";

    struct Case {
        std::string setting;
        std::string folder;  // "" when an error is expected
        std::string error;
    } cases[] = {
        {"~", home.path(), ""},
        {"~/Downloads/App", home.path() + "/Downloads/App", ""},
        {"~/", home.path(), ""},
        {absolute, absolute, ""},
        {"~//x", "", "Download directory after ~/ must be relative to the home directory"},
        {"relative/dir", "", "Download directory must be an absolute path or ~/path"},
        {"~user/x", "", "Download directory must be an absolute path or ~/path"},
        {home.path() + std::string(1, '\0') + "x", "", "Download directory must be an absolute path or ~/path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        auto folder = resolve_download_dir(c.setting);
        // An empty folder field marks a row that must fail with exactly the given error text.
        if (c.folder.empty()) {
            ASSERT_FALSE(folder.ok());
            EXPECT_EQ(folder.error(), c.error);
            continue;
        }
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(*folder, c.folder);
        EXPECT_TRUE(fs::is_directory(*folder));
    }

    touch(fs::path(home.path()) / "file");
    // The would-be parent is a regular file, so creation fails. The error gives the full path
    // followed by the system's reason.
    auto under_file = resolve_download_dir(home.path() + "/file/sub");
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(), "Cannot create download directory " + home.path() + "/file/sub: Not a directory");

    // Unset: the user's download folder, made when missing.
    auto standard = resolve_download_dir("");
    // An empty setting falls back to a standard folder. The test does not pin its path; it only
    // checks that the folder exists afterwards.
    ASSERT_TRUE(standard.ok()) << standard.error();
    EXPECT_TRUE(fs::is_directory(*standard));
}

TEST(DownloadNotices, LanguageChoosesEnglishOrChinese) {
    ScopedEnv env;
    // All four locale variables are cleared first, so only each row's language decides. In the
    // rows, a case-sensitive "zh" start, or a "CN" or "HK" region, picks Chinese. "ZH", "cn",
    // "en-US" and the empty string pick English.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.set(name, nullptr);
    struct Case {
        std::optional<std::string> language;
        bool chinese;
    } given[] = {
        {"zh-CN", true}, {"en-HK", true},  {"zh", true}, {"zh-TW", true}, {"fr_CN", true},
        {"ZH", false},   {"en-US", false}, {"", false},  {"cn", false},
    };
    for (const Case& c : given) {
        SCOPED_TRACE(*c.language);
        EXPECT_EQ(get_download_message_with_lang(Notice::Started, c.language),
                  c.chinese ? "开始下载中~" : "Start downloading~");
    }

    // No page language and no locale variables gives English.
    EXPECT_EQ(get_download_message_with_lang(Notice::TransferFailed, std::nullopt), "Download failed~");
    // The environment is read only when no language is passed, and here LANG alone turns the
    // notice to Chinese.
    env.set("LANG", "zh_CN.UTF-8");
    EXPECT_EQ(get_download_message_with_lang(Notice::TransferFailed, std::nullopt), "下载失败~");
    // A language given by the page wins over the environment, even an empty one.
    EXPECT_EQ(get_download_message_with_lang(Notice::TransferFailed, std::string("en-US")), "Download failed~");
    EXPECT_EQ(get_download_message_with_lang(Notice::TransferFailed, std::string("")), "Download failed~");
    // LANG comes before LC_ALL, and an empty LANG still counts.
    env.set("LANG", "");
    env.set("LC_ALL", "zh_CN.UTF-8");
    EXPECT_EQ(get_download_message_with_lang(Notice::CannotSave, std::nullopt),
              "Cannot save to the download directory~");
    // A value that is not UTF-8 is passed over.
    env.set("LANG", "\xff\xfe");
    // LANG is not UTF-8, so it is skipped, and LC_ALL's zh_CN.UTF-8 decides: the notice comes out
    // Chinese.
    EXPECT_EQ(get_download_message_with_lang(Notice::CannotSave, std::nullopt), "无法保存到下载目录~");
    env.set("LANG", nullptr);
    env.set("LC_ALL", nullptr);
    // With LANG and LC_ALL unset, LANGUAGE alone is enough to pick Chinese.
    env.set("LANGUAGE", "zh_TW");
    EXPECT_EQ(get_download_message_with_lang(Notice::SavedSomewhere, std::nullopt), "下载成功，已保存到下载目录~");
    EXPECT_EQ(get_download_message_with_lang(Notice::SavedClickToShow, std::nullopt), "下载成功，点击在文件夹中显示~");
}

// A toast script must be the call head, then JSON-readable string arguments, then ");". The checks
// below also require only printable ASCII in between. Quotes, backslashes, line breaks, U+2028,
// markup, non-ASCII text and an embedded NUL must therefore all be escaped, and must still read
// back to the exact text.
TEST(DownloadNotices, ToastScriptsCarryTheTextAsOneStringLiteral) {
    EXPECT_EQ(toast_script("Start downloading~"), R"(window.vanuToast("Start downloading~");)");
    EXPECT_EQ(toast_script("Download successful, click to show in folder~", "reveal_download"),
              R"(window.vanuToast("Download successful, click to show in folder~", "reveal_download");)");

    const std::string hostile[] = {
        "\"); alert(1); (\"", "back\\slash\nnew line\u2028separator", "</script><img src=x onerror=alert(1)>",
        "开始下载中~",        std::string("nul\0inside", 10),
    };
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        std::string script = toast_script(text, "reveal_download");
        const std::string head = "window.vanuToast(";
        ASSERT_TRUE(script.starts_with(head));
        ASSERT_TRUE(script.ends_with(");"));
        for (char c : script) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "plain ASCII only";
        // Strips the head and the trailing ");", wraps the rest in brackets and parses it as a
        // JSON array. The result must equal the original text and the action exactly.
        auto args = nlohmann::json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
        EXPECT_EQ(args, nlohmann::json::array({text, "reveal_download"}));
    }
}

// The object form requires url and filename. language, user_agent and page_url may be absent or
// null, and unknown keys such as "extra" are ignored.
TEST(DownloadParams, ReadsObjectAndArrayForms) {
    auto full = read_download_file_params(
        R"({"url":"https://a.example/f.pdf","filename":"f.pdf","language":"zh-CN","user_agent":"UA","page_url":"https://a.example/","extra":1})");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->url, "https://a.example/f.pdf");
    EXPECT_EQ(full->filename, "f.pdf");
    EXPECT_EQ(full->language, "zh-CN");
    EXPECT_EQ(full->user_agent, "UA");
    EXPECT_EQ(full->page_url, "https://a.example/");

    auto least = read_download_file_params(R"({"url":"u","filename":"f","language":null})");
    ASSERT_TRUE(least.ok()) << least.error();
    EXPECT_FALSE(least->language);
    EXPECT_FALSE(least->user_agent);
    EXPECT_FALSE(least->page_url);

    // The array form is positional: url, filename, language, user_agent, page_url. Its length must
    // be exactly five.
    auto array = read_download_file_params(R"(["u","f",null,"UA",null])");
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array->user_agent, "UA");
    EXPECT_FALSE(array->language);

    // Each of these must be refused: a missing url, a non-string filename, a repeated key, a
    // non-string language, arrays of four or six, and a bare string.
    const char* bad[] = {
        R"({"filename":"f"})",
        R"({"url":"u","filename":5})",
        R"({"url":"u","url":"v","filename":"f"})",
        R"({"url":"u","filename":"f","language":1})",
        R"(["u","f",null,null])",
        R"(["u","f",null,null,null,null])",
        R"("u")",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_download_file_params(text).ok());
    }
    auto missing = read_download_file_params(R"({"filename":"f"})");
    // The error text names the missing field.
    EXPECT_NE(missing.error().find("missing field `url`"), std::string::npos) << missing.error();
}

TEST(DownloadStatus, CodesReadWithTheirReasonPhrase) {
    // Codes with a reason phrase read "code phrase"; 599 has none, so only the number is given.
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(302), "302 Found");
    EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
    EXPECT_EQ(status_with_reason(599), "599");
}

}  // namespace
}  // namespace vanu::download
