/*
 * A Record specialization names a type and lists its fields, each with a key, a member pointer and
 * a rule: required, with a default, or optional. read_document uses that list to read either an
 * object by key or an array in list order. It fills defaults, skips unknown keys, and fails with a
 * message that ends in a line and column. Asking for nlohmann::json instead reads a generic value.
 */
#include <gtest/gtest.h>

#include "util/json_reader.h"

namespace {

struct Inner {
    std::string a;
    std::uint32_t n = 0;
};
struct Outer {
    std::vector<Inner> inners;
    double width = 0;
    bool flag = false;
    std::optional<std::string> title;
    std::uint32_t zoom = 0;
};

}  // namespace

template <>
struct vanu::json::Record<Inner> {
    static constexpr std::string_view name = "Inner";
    static const Fields<Inner>& fields() {
        // The function-local static builds the list once; its order is the array form's order, so
        // ["x",3] sets a, then n.
        static const Fields<Inner> f{required("a", &Inner::a), with_default("n", &Inner::n, 7u)};
        return f;
    }
};
template <>
struct vanu::json::Record<Outer> {
    static constexpr std::string_view name = "Outer";
    static const Fields<Outer>& fields() {
        // Five fields: title stays empty when absent, and flag and zoom fall back to true and 100.
        static const Fields<Outer> f{required("inners", &Outer::inners), required("width", &Outer::width),
                                     with_default("flag", &Outer::flag, true), optional_member("title", &Outer::title),
                                     with_default("zoom", &Outer::zoom, 100u)};
        return f;
    }
};

namespace {

using vanu::json::read_document;

TEST(JsonReader, ObjectFormFillsDefaultsAndSkipsUnknownKeys) {
    // Unknown keys are skipped even when repeated ("junk" twice) or holding nested values, while a
    // repeated known field is an error.
    auto r = read_document<Outer>(R"({"inners":[{"a":"x","extra":[1,{"deep":null}]}],"width":1440,"junk":1,"junk":2})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->inners.size(), 1u);
    EXPECT_EQ(r->inners[0].n, 7u);
    EXPECT_EQ(r->width, 1440.0);
    EXPECT_TRUE(r->flag);
    EXPECT_FALSE(r->title);
    EXPECT_EQ(r->zoom, 100u);
}

TEST(JsonReader, ArrayFormTakesDeclarationOrder) {
    // Four entries fill inners, width, flag and title; zoom, the fifth, keeps its default.
    auto r = read_document<Outer>(R"([[["x",3]],1.5,false,"T"])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->inners[0].n, 3u);
    EXPECT_EQ(r->width, 1.5);
    EXPECT_FALSE(r->flag);
    EXPECT_EQ(r->title, "T");
    EXPECT_EQ(r->zoom, 100u);
}

struct ErrorCase {
    const char* text;
    const char* error;
};

class JsonReaderErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(JsonReaderErrors, GivesTheExactTextWithPosition) {
    auto r = read_document<Outer>(GetParam().text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), GetParam().error);
}

// The column is where reading stopped: in {"Width":1,"inners":[]} column 23 is the closing brace
// where width is found missing, and for the repeated flag column 41 is the end of the second
// "flag" key. Three array entries fail by length although the rest have defaults; six are trailing
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReaderErrors,
    testing::Values(
        ErrorCase{R"({"inners":[],"width":1,"flag":true,"flag":true})", "duplicate field `flag` at line 1 column 41"},
        ErrorCase{R"({"Width":1,"inners":[]})", "missing field `width` at line 1 column 23"},
        ErrorCase{"{\n}", "missing field `inners` at line 2 column 1"},
        ErrorCase{R"({"inners":[],"width":1,"zoom":100.5})",
                  "invalid type: floating point `100.5`, expected u32 at line 1 column 35"},
        ErrorCase{R"({"inners":[],"width":1,"zoom":-1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 32"},
        ErrorCase{R"({"inners":[],"width":1,"zoom":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
        ErrorCase{R"({"inners":[],"width":1,"zoom":"100"})",
                  "invalid type: string \"100\", expected u32 at line 1 column 35"},
        ErrorCase{R"({"inners":[],"width":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 24"},
        ErrorCase{R"({"inners":[],"width":1,"flag":1})",
                  "invalid type: integer `1`, expected a boolean at line 1 column 31"},
        ErrorCase{R"({"inners":{},"width":1})", "invalid type: map, expected a sequence at line 1 column 12"},
        ErrorCase{R"("text")", "invalid type: string \"text\", expected struct Outer at line 1 column 6"},
        ErrorCase{R"({"inners":[5],"width":1})",
                  "invalid type: integer `5`, expected struct Inner at line 1 column 12"},
        ErrorCase{R"([[],1,true])", "invalid length 3, expected struct Outer with 5 elements at line 1 column 11"},
        ErrorCase{R"([[],1,true,null,1,2])", "trailing characters at line 1 column 19"},
        ErrorCase{R"({"inners":[{"n":1}],"width":1})", "missing field `a` at line 1 column 18"}));

TEST(JsonReader, SyntaxErrorsAndDepthAreRefused) {
    auto broken = read_document<Outer>(R"({"inners":[)");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();

    // 100000 unclosed brackets are refused as nesting, not as a syntax error.
    std::string deep(100000, '[');
    auto too_deep = read_document<Outer>(deep);
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().find("nesting"), std::string::npos) << too_deep.error();
}

TEST(JsonReader, GenericValuesKeepKeysSorted) {
    // nlohmann::json keeps object keys ordered, so dump puts "a" before "b" at each level, and 2.0
    // is still written as a floating point.
    auto r = read_document<nlohmann::json>(R"({"b":1,"a":{"z":2.0,"c":[0.5]}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"({"a":{"c":[0.5],"z":2.0},"b":1})");
}

}  // namespace
