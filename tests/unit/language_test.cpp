/*
 * Checks how language tags and the process locale map to LanguageKind: a table of tags through
 * language_kind_of, the absent tag, and preferred_language_kind read from the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/language/language.h"

namespace {

using vanu::LanguageKind;

struct TagCase {
    const char* tag;
    LanguageKind kind;
};

class LanguageTags : public testing::TestWithParam<TagCase> {};

TEST_P(LanguageTags, Classify) { EXPECT_EQ(vanu::language_kind_of(GetParam().tag), GetParam().kind); }

// Only a primary "zh" counts, so "yue-Hant-HK" is English. A Hant script or a TW, HK or MO region
// gives Traditional, and the region outranks the script, as "zh-Hans-HK" shows. Case, "_"
// separators, an empty subtag and a ".UTF-8" suffix are tolerated, and bare "zh" is Simplified.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageTags,
    testing::Values(
        TagCase{"en-US", LanguageKind::English}, TagCase{"zh-Hans-CN", LanguageKind::SimplifiedChinese},
        TagCase{"zh-Hant-TW", LanguageKind::TraditionalChinese}, TagCase{"zh-TW", LanguageKind::TraditionalChinese},
        TagCase{"zh_HK", LanguageKind::TraditionalChinese}, TagCase{"zh-MO", LanguageKind::TraditionalChinese},
        TagCase{"zh", LanguageKind::SimplifiedChinese}, TagCase{"zh-Hans-HK", LanguageKind::TraditionalChinese},
        TagCase{"ZH-HANT", LanguageKind::TraditionalChinese}, TagCase{"zh.UTF-8", LanguageKind::SimplifiedChinese},
        TagCase{"zh_TW.UTF-8", LanguageKind::TraditionalChinese},
        TagCase{"zh_CN.UTF-8", LanguageKind::SimplifiedChinese}, TagCase{"yue-Hant-HK", LanguageKind::English},
        TagCase{"zh--tw", LanguageKind::TraditionalChinese}, TagCase{"zh-HK", LanguageKind::TraditionalChinese},
        TagCase{"zh-CN", LanguageKind::SimplifiedChinese}, TagCase{"en_US", LanguageKind::English},
        TagCase{"C", LanguageKind::English}));

TEST(LanguageTags, NoLanguageIsEnglish) { EXPECT_EQ(vanu::language_kind_of(std::nullopt), LanguageKind::English); }

// The environment decides on Linux; GLib caches its reading per value of the variables, so each
// case sets them afresh.
TEST(PreferredLanguageKind, FollowsTheEnvironment) {
    struct EnvCase {
        const char* language;
        const char* lang;
        LanguageKind kind;
    };
    const EnvCase cases[] = {
        {"", "zh_TW.UTF-8", LanguageKind::TraditionalChinese},
        {"", "zh_CN.UTF-8", LanguageKind::SimplifiedChinese},
        {"zh-Hans-HK", "en_US.UTF-8", LanguageKind::TraditionalChinese},
        {"", "en_US.UTF-8", LanguageKind::English},
        {"", "C", LanguageKind::English},
    };
    for (const auto& c : cases) {
        // GLib consults LC_ALL and LC_MESSAGES before LANG, so any value the test process
        // inherited would hide the case's LANG.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        // An empty LANGUAGE leaves the choice to LANG, while "zh-Hans-HK" in the third case
        // outranks an English LANG.
        setenv("LANGUAGE", c.language, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(vanu::preferred_language_kind(), c.kind) << c.language << " / " << c.lang;
    }
}

}  // namespace
