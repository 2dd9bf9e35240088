// The extensions folder as the menu and the host read it: which sub-folders count, their order,
// display names through the default locale, the page each names, and the host labels of ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/extensions/installed.h"
#include "app/extensions/page_host.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vanu::extensions::Installed;

// Creates missing parent folders first, so nested paths such as ext/_locales/en/messages.json can
// be written in one call; binary mode keeps the bytes exactly as given, non-UTF-8 ones included.
void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps only the last path component, so listings compare without the temporary root.
std::vector<std::string> names_of(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const std::string& path : paths) names.push_back(fs::path(path).filename().string());
    return names;
}

std::vector<std::string> ids_of(const std::vector<Installed>& records) {
    std::vector<std::string> ids;
    for (const Installed& record : records) ids.push_back(record.id);
    return ids;
}

// unpacked lists each sub-folder whose manifest.json is a regular file, following links, sorted by
// bytes so "B" precedes "a". installed then drops bad and latin1, whose manifests do not parse or
// are not UTF-8. A folder named manifest.json, an empty folder, a folder holding only another file
// (target) and the loose file never appear.
TEST(InstalledExtensions, FolderScanKeepsSubFoldersWithARegularManifestInByteOrder) {
    vanu::test::TempDir root("vanu-ext");
    for (const char* name : {"b", "B", "a", "aa"}) write(root.file(std::string(name) + "/manifest.json"), "{}");
    write(root.file("bad/manifest.json"), "{");                       // listed, but not read
    write(root.file("latin1/manifest.json"), "{\"name\":\"\xE9\"}");  // not UTF-8: not read
    fs::create_directories(root.file("folder-manifest/manifest.json"));
    fs::create_directories(root.file("empty"));
    write(root.file("loose-file"), "{}");
    // A linked folder and a linked manifest both count.
    fs::create_directory_symlink(root.file("a"), root.file("linked"));
    write(root.file("target/real.json"), "{\"name\":\"Linked manifest\"}");
    fs::create_directories(root.file("c"));
    fs::create_symlink(root.file("target/real.json"), root.file("c/manifest.json"));

    EXPECT_EQ(names_of(vanu::extensions::unpacked(root.path())),
              (std::vector<std::string>{"B", "a", "aa", "b", "bad", "c", "latin1", "linked"}));
    auto records = vanu::extensions::installed(root.path());
    EXPECT_EQ(ids_of(records), (std::vector<std::string>{"B", "a", "aa", "b", "c", "linked"}));
    // Index 4 is "c", whose manifest is a link to target/real.json, so its name is read through
    // the link.
    EXPECT_EQ(records[4].name, "Linked manifest");
}

TEST(InstalledExtensions, MissingFolderGivesTwoEmptyLists) {
    vanu::test::TempDir root("vanu-ext");
    // A missing path and a path that is a plain file both give empty lists rather than an error.
    EXPECT_TRUE(vanu::extensions::unpacked(root.file("none")).empty());
    EXPECT_TRUE(vanu::extensions::installed(root.file("none")).empty());
    write(root.file("plain"), "x");
    EXPECT_TRUE(vanu::extensions::unpacked(root.file("plain")).empty());
}

struct NameCase {
    const char* what;
    const char* manifest;
    const char* messages;  // _locales/en/messages.json, or none
    const char* expected;  // display name; the folder is called "ext"
};

// Each case runs in its own temporary root holding one extension folder "ext". A name that is not
// a string falls back to the folder name, while an empty string is kept. A __MSG_ placeholder
// needs its closing underscores and a string default_locale, and any failed lookup also falls back
// to the folder name.
TEST(InstalledExtensions, DisplayNames) {
    const NameCase cases[] = {
        {"plain name", R"({"name":"Reader"})", nullptr, "Reader"},
        {"missing name", R"({})", nullptr, "ext"},
        {"number", R"({"name":5})", nullptr, "ext"},
        {"empty string", R"({"name":""})", nullptr, ""},
        {"unclosed message name", R"({"name":"__MSG_appName","default_locale":"en"})", R"({"appName":{"message":"X"}})",
         "__MSG_appName"},
        {"message", R"({"name":"__MSG_appName__","default_locale":"en"})", R"({"appName":{"message":"Dark Reader"}})",
         "Dark Reader"},
        {"key matched without case", R"({"name":"__MSG_APPNAME__","default_locale":"en"})",
         R"({"appName":{"message":"Y"}})", "Y"},
        {"smallest key in byte order wins", R"({"name":"__MSG_appname__","default_locale":"en"})",
         R"({"appName":{"message":"lower"},"APPNAME":{"message":"upper"},"App_Name":{"message":"other"}})", "upper"},
        {"only ASCII letters fold", R"({"name":"__MSG_\u00e9__","default_locale":"en"})",
         R"({"\u00c9":{"message":"folded"}})", "ext"},
        {"empty key", R"({"name":"__MSG___","default_locale":"en"})", R"({"":{"message":"empty key"}})", "empty key"},
        {"no default locale", R"({"name":"__MSG_appName__"})", R"({"appName":{"message":"X"}})", "ext"},
        {"default locale not a string", R"({"name":"__MSG_appName__","default_locale":1})",
         R"({"appName":{"message":"X"}})", "ext"},
        {"no such key", R"({"name":"__MSG_other__","default_locale":"en"})", R"({"appName":{"message":"X"}})", "ext"},
        {"message not a string", R"({"name":"__MSG_appName__","default_locale":"en"})", R"({"appName":{"message":3}})",
         "ext"},
        {"entry not an object", R"({"name":"__MSG_appName__","default_locale":"en"})", R"({"appName":"X"})", "ext"},
        {"messages not JSON", R"({"name":"__MSG_appName__","default_locale":"en"})", "{", "ext"},
        {"messages an array", R"({"name":"__MSG_appName__","default_locale":"en"})", "[]", "ext"},
        {"locale missing", R"({"name":"__MSG_appName__","default_locale":"fr"})", R"({"appName":{"message":"X"}})",
         "ext"},
        {"bidi override and controls", R"({"name":"Docs\u202Etxt\u0007\u001b.exe"})", nullptr, "Docstxt.exe"},
        {"bidi override in the message", R"({"name":"__MSG_appName__","default_locale":"en"})",
         R"({"appName":{"message":"\u2067Reader\u2069\u202E"}})", "Reader"},
        {"manifest an array", R"(["name"])", nullptr, "ext"},
        {"manifest a string", R"("Reader")", nullptr, "ext"},
    };
    // Message keys match with ASCII case folded; when several match, the least in byte order wins,
    // so "APPNAME" beats "appName" ("A" sorts before "a") and "App_Name" does not match at all.
    // Bidi and control characters are removed from plain names and messages alike.
    for (const NameCase& c : cases) {
        vanu::test::TempDir root("vanu-ext");
        write(root.file("ext/manifest.json"), c.manifest);
        if (c.messages) write(root.file("ext/_locales/en/messages.json"), c.messages);
        auto records = vanu::extensions::installed(root.path());
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0].name, c.expected) << c.what;
    }
}

TEST(InstalledExtensions, NamesComeOnlyFromTheExtensionsOwnLocalesFolder) {
    // "other" must still show "Stolen", which proves the messages file is readable and only the
    // route from ext is refused.
    const std::string stolen = R"({"appName":{"message":"Stolen"}})";
    const struct {
        const char* what;
        std::string default_locale;
        bool link_locale_out;  // _locales/en is a link to the other extension's
    } cases[] = {
        {"relative path out", "../../other/_locales/en", false},
        {"into a sibling", "../../other/_locales/en/", false},
        {"absolute path", "", false},  // filled in below
        {"linked folder", "en", true},
    };
    for (const auto& c : cases) {
        vanu::test::TempDir root("vanu-ext");
        write(root.file("other/manifest.json"), R"({"name":"__MSG_appName__","default_locale":"en"})");
        write(root.file("other/_locales/en/messages.json"), stolen);
        // An empty default_locale marks the case that needs the absolute path of this temporary
        // root, known only now.
        const std::string locale = c.default_locale.empty() ? root.file("other/_locales/en") : c.default_locale;
        write(root.file("ext/manifest.json"),
              R"({"name":"__MSG_appName__","default_locale":)" + nlohmann::json(locale).dump() + "}");
        if (c.link_locale_out) {
            fs::create_directories(root.file("ext/_locales"));
            // ext/_locales/en then exists, yet resolves into the other extension's folder; the
            // name must still fall back to "ext".
            fs::create_directory_symlink(root.file("other/_locales/en"), root.file("ext/_locales/en"));
        }
        auto records = vanu::extensions::installed(root.path());
        // Byte order puts "ext" before "other", fixing the indexes below.
        ASSERT_EQ(ids_of(records), (std::vector<std::string>{"ext", "other"})) << c.what;
        EXPECT_EQ(records[0].name, "ext") << c.what;
        EXPECT_EQ(records[1].name, "Stolen") << c.what;
    }
}

TEST(InstalledExtensions, AManifestNestedTooDeepIsLeftOut) {
    vanu::test::TempDir root("vanu-ext");
    write(root.file("deep/manifest.json"),
          R"({"name":"Deep","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    write(root.file("fine/manifest.json"),
          R"({"name":"Fine","x":)" + std::string(100, '[') + std::string(100, ']') + "}");
    // The 100000-level manifest drops its folder from the list entirely, while 100 levels read
    // normally.
    EXPECT_EQ(ids_of(vanu::extensions::installed(root.path())), std::vector<std::string>{"fine"});
}

struct PageCase {
    const char* what;
    const char* manifest;
    std::optional<std::string> expected;
};

// The cases show the lookup order: an action or browser_action popup, then options_ui.page, then
// options_page, with leading slashes stripped. A string that is empty after stripping ends the
// search with no page, even when a later key is set, while a non-string value or a non-object
// action is passed over.
TEST(InstalledExtensions, PagePointers) {
    const PageCase cases[] = {
        {"action popup first", R"({"action":{"default_popup":"popup.html"},"options_page":"o.html"})", "popup.html"},
        {"browser action popup",
         R"({"browser_action":{"default_popup":"b.html"},"options_ui":{"page":"o.html"},"options_page":"p.html"})",
         "b.html"},
        {"options_ui before options_page", R"({"options_ui":{"page":"ui.html"},"options_page":"p.html"})", "ui.html"},
        {"options_page", R"({"options_page":"pages/options.html"})", "pages/options.html"},
        {"one leading slash", R"({"action":{"default_popup":"/p.html"}})", "p.html"},
        {"two leading slashes", R"({"action":{"default_popup":"//p.html"}})", "p.html"},
        {"only slashes", R"({"action":{"default_popup":"///"},"options_page":"o.html"})", std::nullopt},
        {"empty string decides", R"({"action":{"default_popup":""},"options_page":"o.html"})", std::nullopt},
        {"number passed over", R"({"action":{"default_popup":7},"options_page":"o.html"})", "o.html"},
        {"action not an object", R"({"action":"popup.html","options_page":"o.html"})", "o.html"},
        {"none", R"({"name":"x"})", std::nullopt},
        {"manifest an array", R"([{"action":{"default_popup":"p.html"}}])", std::nullopt},
    };
    for (const PageCase& c : cases) {
        vanu::test::TempDir root("vanu-ext");
        write(root.file("ext/manifest.json"), c.manifest);
        auto records = vanu::extensions::installed(root.path());
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0].page, c.expected) << c.what;
    }
}

TEST(InstalledExtensions, FolderNameWithInvalidUtf8GetsReplacementCharacter) {
    vanu::test::TempDir root("vanu-ext");
    write(root.file("bad\xFFname/manifest.json"), R"({"action":{"default_popup":"p.html"}})");
    auto records = vanu::extensions::installed(root.path());
    ASSERT_EQ(records.size(), 1u);
    // The invalid byte becomes U+FFFD (EF BF BD in UTF-8) in the id, and with no manifest name the
    // name falls back to that id.
    EXPECT_EQ(records[0].id, "bad\xEF\xBF\xBDname");
    EXPECT_EQ(records[0].name, "bad\xEF\xBF\xBDname");
}

TEST(InstalledExtensions, HostLabels) {
    using vanu::extensions::page_host;
    // 63 characters is the longest label allowed, so a 63-letter name is still kept as is.
    const std::string letters63(63, 'q');
    const std::string made_of_my_ext = "xce168c1ff610cfe96128e506b9ac081529d700f01a6d051fd9f72f44482dbf";
    const struct {
        std::string folder, label;
    } cases[] = {
        // Label-safe names are their own labels, as they always were: their stored data stays theirs.
        {"reader", "reader"},
        {"a-1", "a-1"},
        {letters63, letters63},
        // Anything else gets a label made from its bytes, the same at every start.
        {"My-Ext", made_of_my_ext},
    };
    for (const auto& c : cases) EXPECT_EQ(page_host(c.folder), c.label) << c.folder;
    // A name shaped like a made label is made too, so it cannot take another folder's.
    EXPECT_NE(page_host(made_of_my_ext), made_of_my_ext);
    // base_url_of puts the label under the webkit-extension scheme, with a trailing slash.
    EXPECT_EQ(vanu::extensions::base_url_of("reader"), "webkit-extension://reader/");

    // Folder names that once shared a label, and others that could.
    const std::string pairs[][2] = {
        {"Aa", "x4161"},
        {std::string(28, 'A') + "one", std::string(28, 'A') + "two"},
        {std::string(64, 'a'), std::string(65, 'a')},
        {"q\xFF", "q\xFE"},
        {"q\xFF", "q\xEF\xBF\xBD"},
        {"-a", "x2d61"},
        {"", "x"},
        {"Aa", page_host("Aa")},
    };
    // Each pair must get two distinct labels: upper case against names shaped like made labels,
    // long names sharing a prefix, 64 against 65 letters, two invalid bytes, an invalid byte
    // against its replacement character, a leading hyphen, the empty name, and a name against its
    // own made label.
    for (const auto& pair : pairs) {
        const std::string a = page_host(pair[0]), b = page_host(pair[1]);
        EXPECT_NE(a, b) << pair[0] << " and " << pair[1];
        for (const std::string& label : {a, b}) {
            // Every label, the empty name's included, must be 1 to 63 characters of lowercase
            // letters, digits and hyphens.
            EXPECT_TRUE(label.size() >= 1 && label.size() <= 63) << label;
            EXPECT_EQ(label.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << label;
        }
    }
}

// Both \xFF and \xFE become U+FFFD, so both folders give the id "a" plus U+FFFD; the \xFE one
// comes first in byte order and is kept even though it is written second, hence "First".
TEST(InstalledExtensions, FoldersWhoseNamesGiveOneIdKeepTheFirstInByteOrder) {
    vanu::test::TempDir root("vanu-ext");
    write(root.file("a\xFF/manifest.json"), R"({"name":"Second"})");
    write(root.file("a\xFE/manifest.json"), R"({"name":"First"})");
    auto records = vanu::extensions::installed(root.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "a\xEF\xBF\xBD");
    EXPECT_EQ(records[0].name, "First");
}

}  // namespace
