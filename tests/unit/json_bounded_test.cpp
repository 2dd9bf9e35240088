// JSON from elsewhere, read with its nesting bounded: what counts as nesting and what does not.
#include "util/json_bounded.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Depth opening brackets followed by as many closes, e.g. nested(2) is "[[]]".
std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

// The bound is 128: 128 levels read and 129 fail. Unclosed input within the bound fails only as
// invalid JSON, while past it the depth error comes first, closed or not. Brackets in strings or
// allowed comments don't count; "\\\\" in the C++ source is an escaped backslash in JSON, so that
// string closes and the nested(128) inside the outer array reaches 129.
TEST(JsonBounded, RefusesOnlyNestingBeyondTheBound) {
    const struct {
        const char* what;
        std::string text;
        bool comments;
        const char* error;  // nullptr: read
    } cases[] = {
        {"at the bound", nested(128), false, nullptr},
        {"one past it", nested(129), false, "nested deeper than 128 levels"},
        {"unclosed at the bound", std::string(128, '{'), false, "not valid JSON"},
        {"deep objects",
         [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "{\"a\":";
             return s + "1" + std::string(200, '}');
         }(),
         false, "nested deeper than 128 levels"},
        {"very deep", nested(100000), false, "nested deeper than 128 levels"},
        {"unclosed and deep", std::string(100000, '['), false, "nested deeper than 128 levels"},
        {"brackets in a string", "[\"" + std::string(1000, '[') + "\"]", false, nullptr},
        {"escaped quote keeps the string open", R"(["\"[[[[", 1])", false, nullptr},
        {"escaped backslash ends it", "[\"\\\\\"," + nested(128) + "]", false, "nested deeper than 128 levels"},
        {"brackets in comments", "[1 // " + std::string(200, '[') + "\n, 2 /* " + std::string(200, '{') + " */]", true,
         nullptr},
        {"comments not allowed", "[1 /* x */]", false, "not valid JSON"},
        {"not JSON", "{", false, "not valid JSON"},
    };
    for (const auto& c : cases) {
        auto parsed = vanu::json::parse_bounded(c.text, c.comments);
        if (c.error) {
            ASSERT_FALSE(parsed) << c.what;
            EXPECT_EQ(parsed.error(), c.error) << c.what;
            // Every refusal must also come back as a discarded value from the variant that does
            // not report an error.
            EXPECT_TRUE(vanu::json::parse_bounded_or_discarded(c.text, c.comments).is_discarded()) << c.what;
        } else {
            EXPECT_TRUE(parsed) << c.what << ": " << (parsed ? "" : parsed.error());
        }
    }
}

}  // namespace
