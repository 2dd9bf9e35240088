#include <gtest/gtest.h>

#include "util/unicode_space.h"

namespace {

TEST(UnicodeSpace, TrimsEveryWhiteSpaceCodePointAtBothEnds) {
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"  ab  ", "ab"},
        {"\v\xC2\x85"
         "ab\xC2\x85\v",
         "ab"},  // U+000B, U+0085
        {"\xC2\xA0\xE1\x9A\x80"
         "a b\xE2\x80\xA8\xE3\x80\x80",
         "a b"},  // U+00A0, U+1680 / U+2028, U+3000
        {"\xE2\x80\x8A"
         "x\xE2\x80\xAF\xE2\x81\x9F",
         "x"},  // U+200A / U+202F, U+205F
        {"\xE2\x80\x8B"
         "x\xEF\xBB\xBF",
         "\xE2\x80\x8B"
         "x\xEF\xBB\xBF"},  // U+200B, U+FEFF are not white space
        {"\t\n\r\f ", ""},
        {"", ""},
        {"\xC3\xA9\xC2\x85", "\xC3\xA9"},
        {"\xFF ab", "\xFF ab"},  // not UTF-8: kept from the bad byte on
    };
    for (const Case& c : cases) EXPECT_EQ(vanu::trim_unicode_white_space(c.text), c.trimmed) << c.text;
}

TEST(UnicodeSpace, SplitsAtRunsOfWhiteSpace) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* text;
        Words words;
    } cases[] = {
        {"ready 1 s1", {"ready", "1", "s1"}},
        {"  ready \t\n 1  ", {"ready", "1"}},
        {"a\xC2\xA0"
         "b\xE3\x80\x80"
         "c",
         {"a", "b", "c"}},  // U+00A0, U+3000
        {"a\xE2\x80\x8B"
         "b",
         {"a\xE2\x80\x8B"
          "b"}},  // U+200B is not white space
        {"\xFF x", {"\xFF", "x"}},
        {"", {}},
        {" \r\n ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(vanu::split_at_unicode_white_space(c.text), c.words) << c.text;
}

}  // namespace
