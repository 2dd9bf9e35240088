/*
 * Runs detect_languages on known texts and checks the languages it reports, in order, each with a
 * share, along with a reliability flag. An empty optional result is read as the detector library
 * failing to load, so every test asserts the result before using it.
 */
#include "webext/api/language_detect.h"

#include <gtest/gtest.h>

#include <string>

using vanu::webext::detect_languages;

namespace {

TEST(LanguageDetection, TellsTheLanguagesOfAText) {
    struct Case {
        const char* text;
        const char* first;  // "" for none
        bool reliable;
    };
    // The long sentences should each be detected reliably. Empty text, and text of only digits and
    // punctuation, should give no language and no reliability.
    const Case cases[] = {
        {"The quick brown fox jumps over the lazy dog while the children watch from the garden and laugh "
         "about the whole afternoon.",
         "en", true},
        {"Le renard brun rapide saute par-dessus le chien paresseux pendant que les enfants regardent depuis le "
         "jardin et rient tout l'après-midi.",
         "fr", true},
        {"Der schnelle braune Fuchs springt über den faulen Hund, während die Kinder vom Garten aus zusehen und den "
         "ganzen Nachmittag lachen.",
         "de", true},
        {"", "", false},
        {"1234 5678 !!!", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto found = detect_languages(c.text);
        ASSERT_TRUE(found) << "the detector library did not load";
        EXPECT_EQ(found->reliable, c.reliable);
        // For an empty expected language this test is false, which selects the branch that expects
        // no languages at all.
        if (*c.first) {
            ASSERT_FALSE(found->languages.empty());
            EXPECT_EQ(found->languages.front().first, c.first);
        } else {
            EXPECT_TRUE(found->languages.empty());
        }
    }
}

TEST(LanguageDetection, AMixedTextGivesEachLanguageItsShare) {
    const std::string english =
        "The weather was lovely yesterday, so we walked along the river and had lunch in a small restaurant near "
        "the old bridge. ";
    const std::string spanish =
        "El tiempo estuvo precioso ayer, así que caminamos junto al río y comimos en un pequeño restaurante cerca "
        "del puente viejo. ";
    // English appears twice and Spanish once, so English should hold the larger share. The shares
    // are read as percentages whose sum stays at or below 100.
    auto found = detect_languages(english + english + spanish);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->languages.size(), 2u);
    EXPECT_EQ(found->languages[0].first, "en");
    EXPECT_EQ(found->languages[1].first, "es");
    EXPECT_GT(found->languages[0].second, found->languages[1].second);
    EXPECT_LE(found->languages[0].second + found->languages[1].second, 100);
}

TEST(LanguageDetection, BytesThatAreNotUtf8AreRepairedNotTrusted) {
    std::string text = "Ceci est une phrase en français qui parle du temps qu'il fait aujourd'hui à Paris. ";
    // Three bytes that are not valid UTF-8 are appended. Doubling the text then places them both
    // in the middle and at the end, and French should still be found.
    text += std::string("\xff\xfe\xc3", 3);
    text += text;
    auto found = detect_languages(text);
    ASSERT_TRUE(found);
    ASSERT_FALSE(found->languages.empty());
    EXPECT_EQ(found->languages.front().first, "fr");
}

}  // namespace
