/*
 * Tests the extension message lookup. A messages.json table is parsed, handed to an
 * ExtensionMessages object, and then read back by name, with substitutions, built-in @@ names and
 * a UI locale. The cases expect names to match regardless of case, $n and declared $name$
 * placeholders to be filled, and $$ to become a single dollar. Malformed or missing entries should
 * read as an empty string. Loading from disk should try the UI locale first, then its language,
 * then the default locale, and skip any file that does not parse.
 */
#include "temp_dir.h"
#include "webext/api/i18n_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vanu::webext::ExtensionMessages;

namespace {

// The "broken" entry has no message and "numeric" has a message that is not a string; the cases
// below expect both to read as empty.
const char* const kMessages = R"json({
  "greeting": {"message": "Hello, $USER$! You have $count$ new."},
  "plain": {"message": "Just text"},
  "Mixed_Case": {"message": "found"},
  "positional": {"message": "$2 before $1, $3 missing"},
  "dollars": {"message": "Costs $$5 and $notaplaceholder$"},
  "nested": {"message": "$who$ says $$", "placeholders": {"who": {"content": "$1 ($2)"}}},
  "named": {"message": "$USER$ has $COUNT$ items",
            "placeholders": {"user": {"content": "$1", "example": "Ann"}, "Count": {"content": "$2"}}},
  "literal": {"message": "$lit$", "placeholders": {"lit": {"content": "fixed"}}},
  "broken": {"description": "no message"},
  "numeric": {"message": 5}
})json";

TEST(I18nMessages, LookupAndSubstitutions) {
    auto table = vanu::webext::parse_message_table(kMessages);
    ASSERT_TRUE(table.ok());
    ExtensionMessages messages;
    messages.add_table(std::move(*table));
    // The "@@extension_id" case below reads back the id set here.
    messages.set_extension_id("ext-1");

    struct Case {
        const char* name;
        std::vector<std::string> substitutions;
        const char* expected;
    };
    // Worked example for "positional": $2 becomes "b" and $1 becomes "a". $3 has no substitution,
    // so it becomes empty and leaves two spaces. In "named", $USER$ finds the placeholder declared
    // as "user" despite the different case, and that placeholder's content $1 then takes "Ann".
    const Case cases[] = {
        {"plain", {}, "Just text"},
        {"PLAIN", {}, "Just text"},
        {"mixed_case", {}, "found"},
        {"positional", {"a", "b"}, "b before a,  missing"},
        {"dollars", {}, "Costs $5 and $notaplaceholder$"},
        {"nested", {"Ann", "admin"}, "Ann (admin) says $"},
        {"named", {"Ann", "3"}, "Ann has 3 items"},
        {"named", {}, " has  items"},
        {"literal", {"ignored"}, "fixed"},
        // Undeclared placeholders stay as written.
        {"greeting", {"x"}, "Hello, $USER$! You have $count$ new."},
        {"broken", {}, ""},
        {"numeric", {}, ""},
        {"missing", {}, ""},
        {"@@extension_id", {}, "ext-1"},
        {"@@ui_locale", {}, "en_US"},
        {"@@bidi_dir", {}, "ltr"},
        {"@@bidi_reversed_dir", {}, "rtl"},
        {"@@bidi_start_edge", {}, "left"},
        {"@@bidi_end_edge", {}, "right"},
        {"@@unknown", {}, ""},
    };
    // The case name is streamed into any failure so the failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(messages.get(c.name, c.substitutions), c.expected) << c.name;

    // No locale was set above, so the cases there expect en_US and left-to-right. A Hebrew locale
    // should flip the direction and edges and drop the ".UTF-8" suffix, while ui_language writes
    // the separator as a hyphen.
    messages.set_ui_locale("he_IL.UTF-8");
    EXPECT_EQ(messages.get("@@bidi_dir"), "rtl");
    EXPECT_EQ(messages.get("@@bidi_start_edge"), "right");
    EXPECT_EQ(messages.get("@@ui_locale"), "he_IL");
    EXPECT_EQ(messages.ui_language(), "he-IL");
}

TEST(I18nMessages, ATableThatIsNotAnObjectIsRefused) {
    // Only a JSON object is accepted: an array and truncated text both fail, while an empty object
    // is a valid empty table.
    EXPECT_FALSE(vanu::webext::parse_message_table("[]").ok());
    EXPECT_FALSE(vanu::webext::parse_message_table("{").ok());
    EXPECT_TRUE(vanu::webext::parse_message_table("{}").ok());
}

TEST(I18nMessages, LocaleNames) {
    // A suffix after "." or "@" is dropped, a hyphen becomes an underscore, and "C" or an empty
    // name falls back to en_US.
    EXPECT_EQ(vanu::webext::normalize_ui_locale("pt_BR.UTF-8"), "pt_BR");
    EXPECT_EQ(vanu::webext::normalize_ui_locale("pt-BR"), "pt_BR");
    EXPECT_EQ(vanu::webext::normalize_ui_locale("de_DE@euro"), "de_DE");
    EXPECT_EQ(vanu::webext::normalize_ui_locale("fr"), "fr");
    EXPECT_EQ(vanu::webext::normalize_ui_locale("C"), "en_US");
    EXPECT_EQ(vanu::webext::normalize_ui_locale(""), "en_US");
}

TEST(I18nMessages, UiLocaleThenItsLanguageThenTheDefault) {
    vanu::test::TempDir temp("vanu-ext-i18n");
    // Writes _locales/<locale>/messages.json under the temporary extension root.
    auto put = [&](const std::string& locale, const std::string& text) {
        fs::create_directories(temp.path() + "/_locales/" + locale);
        std::ofstream(temp.path() + "/_locales/" + locale + "/messages.json") << text;
    };
    put("en", R"({"a": {"message": "en a"}, "b": {"message": "en b"}, "c": {"message": "en c"}})");
    put("pt", R"({"a": {"message": "pt a"}, "b": {"message": "pt b"}})");
    put("pt_BR", R"({"a": {"message": "pt_BR a"}})");
    // German text that does not parse, so the de_DE load below falls back to en.
    put("de", "{not json");

    // Each name is expected from the narrowest table that has it: "a" from pt_BR, "b" from pt, "c"
    // from the en default.
    auto brazil = ExtensionMessages::load(temp.path(), "en", "pt_BR.UTF-8", "id");
    EXPECT_EQ(brazil.get("a"), "pt_BR a");
    EXPECT_EQ(brazil.get("b"), "pt b");
    EXPECT_EQ(brazil.get("c"), "en c");
    EXPECT_EQ(brazil.ui_language(), "pt-BR");

    auto german = ExtensionMessages::load(temp.path(), "en", "de_DE", "id");
    EXPECT_EQ(german.get("a"), "en a");

    // There is no default locale and no ja table, so nothing is loaded.
    auto none = ExtensionMessages::load(temp.path(), "", "ja_JP", "id");
    EXPECT_EQ(none.get("a"), "");
    // A default locale that climbs out of the extension root with ".." is expected to load
    // nothing.
    auto escape = ExtensionMessages::load(temp.path() + "/_locales/en", "../../_locales/en", "ja", "id");
    EXPECT_EQ(escape.get("a"), "");
}

}  // namespace
