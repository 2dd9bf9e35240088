/*
 * Tests reading the window configuration with VanuConfig::deserialize and writing one window back
 * with WindowConfig::serialize. Small documents are assembled from one full set of window members,
 * so each parameterized case changes a single thing and compares only the start of the error. A
 * window may also be written as an array of values in member order. should_remember_last_url is
 * checked on a WindowConfig built in code.
 */
#include <gtest/gtest.h>

#include "app/config/config.h"
#include "vanu_config_documents.h"

namespace {

using vanu::VanuConfig;

// The given window members go inside an array of one window, and the remaining top-level members
// are filled in. A failure therefore comes from the window text.
std::string document_with_window(const std::string& window_members) {
    return R"({"windows":[{)" + window_members +
           R"(}],"user_agent":{"macos":"m","linux":"l","windows":"w"},"system_tray":{"macos":false,"linux":true,"windows":true},"system_tray_path":"","proxy_url":""})";
}

// A window with only these members reads; the remaining members take defaults, as the next test
// shows.
const std::string minimal_window =
    R"("url":"https://a.example/","hide_title_bar":false,"fullscreen":false,"maximize":false,"width":1440,"height":900,"resizable":true,"url_type":"web","always_on_top":false,"dark_mode":false,"disabled_web_shortcuts":false,"activation_shortcut":"","hide_on_close":false,"incognito":false,"enable_wasm":false,"start_to_tray":false)";

// The shipped document reads with no title and min_width 380. system_tray and user_agent come from
// their per-platform tables through current(), and the expected agent text shows this runs on
// Linux. Serialization writes keys in sorted order, sizes as floats (900.0), zoom as an integer
// and a missing title as null.
TEST(Config, ShippedDocumentReadsWithItsDefaultsAndWritesSortedKeys) {
    auto config = VanuConfig::deserialize(vanu::documents::vanu_json);
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->windows.size(), 1u);
    const auto& w = config->windows[0];
    EXPECT_EQ(w.url_type, "web");
    EXPECT_TRUE(w.site_styles);
    EXPECT_FALSE(w.title);
    EXPECT_EQ(w.min_width, 380.0);
    EXPECT_TRUE(config->system_tray.current());
    EXPECT_NE(config->user_agent.current().find("X11; Linux x86_64"), std::string::npos);
    EXPECT_FALSE(config->extensions_dir);
    EXPECT_EQ(w.serialize().dump(),
              R"({"activation_shortcut":"","always_on_top":false,"dark_mode":true,"disabled_web_shortcuts":false,)"
              R"("enable_find":false,"enable_wasm":false,"force_internal_navigation":false,"fullscreen":false,)"
              R"("height":900.0,"hide_dock_icon":false,"hide_on_close":true,"hide_title_bar":true,)"
              R"("hide_window_decorations":false,"ignore_certificate_errors":false,"incognito":false,)"
              R"("internal_url_regex":"","maximize":false,"min_height":600.0,"min_width":380.0,)"
              R"("navigation_buttons":false,"new_window":false,"password_autosave":false,"resizable":true,)"
              R"("restore_last_url":false,"site_styles":true,"start_to_tray":false,"title":null,)"
              R"("transparent_title_bar":false,"url":"https://app.quor.example/signin","url_type":"web",)"
              R"("width":1440.0,"zoom":100})");
}

// The minimal window gets restore_last_url and site_styles true, zoom 100, minimum sizes 0 and an
// empty content_blocking. The shipped document's 380 and false come from the document itself.
TEST(Config, MissingOptionalKeysTakeTheirDefaults) {
    auto config = VanuConfig::deserialize(document_with_window(minimal_window));
    ASSERT_TRUE(config) << config.error();
    const auto& w = config->windows[0];
    EXPECT_TRUE(w.restore_last_url);
    EXPECT_TRUE(w.site_styles);
    EXPECT_EQ(w.zoom, 100u);
    EXPECT_EQ(w.min_width, 0.0);
    EXPECT_EQ(w.min_height, 0.0);
    EXPECT_TRUE(config->content_blocking.empty());
}

// name becomes the gtest parameter name, through the lambda at the end of the instantiation.
struct Case {
    std::string name;
    std::string document;
    std::string error_start;  // "" when the document reads
};

class ConfigCases : public testing::TestWithParam<Case> {};

TEST_P(ConfigCases, ReadsOrFailsWithTheReaderText) {
    auto config = VanuConfig::deserialize(GetParam().document);
    if (GetParam().error_start.empty()) {
        EXPECT_TRUE(config) << config.error();
    } else {
        ASSERT_FALSE(config);
        // rfind with position 0 only matches at the start, so this checks that the error begins
        // with the expected text.
        EXPECT_EQ(config.error().rfind(GetParam().error_start, 0), 0u) << config.error();
    }
}

// Integer fields such as zoom reject fractions, negative numbers and strings, while float fields
// such as min_width take fractions. A repeated key and a misspelled required key fail. A
// per-platform table needs its linux member even when another key such as ios is present. An empty
// windows array reads. The second window fails even though the first is complete.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigCases,
    testing::Values(
        Case{"NoWindows", R"({"user_agent":{"macos":"","linux":"","windows":""}})", "missing field `windows`"},
        Case{
            "EmptyWindowsReads",
            R"({"windows":[],"user_agent":{"macos":"","linux":"","windows":""},"system_tray":{"macos":false,"linux":false,"windows":false},"system_tray_path":"","proxy_url":""})",
            ""},
        Case{"UrlMisspelled",
             document_with_window("\"Url\":\"x\"," + minimal_window.substr(minimal_window.find("\"hide_title_bar\""))),
             "missing field `url`"},
        Case{"RepeatedFullscreen", document_with_window(minimal_window + ",\"fullscreen\":false"),
             "duplicate field `fullscreen`"},
        Case{"FractionalWidth", document_with_window(minimal_window + ",\"min_width\":1440.5"), ""},
        Case{"FractionalZoom", document_with_window(minimal_window + ",\"zoom\":100.5"),
             "invalid type: floating point `100.5`, expected u32"},
        Case{"NegativeZoom", document_with_window(minimal_window + ",\"zoom\":-1"),
             "invalid value: integer `-1`, expected u32"},
        Case{"TextZoom", document_with_window(minimal_window + ",\"zoom\":\"100\""),
             "invalid type: string \"100\", expected u32"},
        Case{"NullTitle", document_with_window(minimal_window + ",\"title\":null"), ""},
        Case{"PlatformSpecificWithoutLinux", R"({"windows":[],"user_agent":{"macos":"","ios":"","windows":""}})",
             "missing field `linux`"},
        Case{
            "SecondWindowIncomplete",
            R"({"windows":[{)" + minimal_window +
                R"(},{"width":1}],"user_agent":{"macos":"","linux":"","windows":""},"system_tray":{"macos":false,"linux":false,"windows":false},"system_tray_path":"","proxy_url":""})",
            "missing field `url`"},
        Case{"WindowArrayTooShort", R"({"windows":[["u",false]],"user_agent":{"macos":"","linux":"","windows":""}})",
             "invalid length 2, expected struct WindowConfig with 32 elements"},
        Case{"NotAnObject", "[1]", "invalid type: integer `1`, expected a sequence"}),
    [](const auto& case_info) { return case_info.param.name; });

// The 18 values end at start_to_tray, and that array is too short. Appending the title (null) and
// three more values gives 22, which reads, with the remaining members at their defaults.
TEST(Config, ArrayFormWindowNeedsTitlePosition) {
    std::string upto_start_to_tray =
        R"(["u",false,false,false,false,false,1,1,true,"web",false,false,false,"",false,false,true,false)";
    auto short_array = VanuConfig::deserialize(
        R"({"windows":[)" + upto_start_to_tray +
        R"(]],"user_agent":{"macos":"","linux":"","windows":""},"system_tray":{"macos":false,"linux":false,"windows":false},"system_tray_path":"","proxy_url":""})");
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().find("invalid length 18, expected struct WindowConfig with 32 elements"),
              std::string::npos);
    auto with_title = VanuConfig::deserialize(
        R"({"windows":[)" + upto_start_to_tray +
        R"(,null,false,false,false]],"user_agent":{"macos":"","linux":"","windows":""},"system_tray":{"macos":false,"linux":false,"windows":false},"system_tray_path":"","proxy_url":""})");
    ASSERT_TRUE(with_title) << with_title.error();
    // zoom was not among the 22 values, so it takes its default of 100.
    EXPECT_EQ(with_title->windows[0].zoom, 100u);
}

// The check needs url_type exactly "web", compared case-sensitively. It also needs incognito off
// and restore_last_url on. A default WindowConfig with url_type "web" passes, so those two default
// to off and on.
TEST(Config, RememberLastUrlOnlyForNonIncognitoWeb) {
    vanu::WindowConfig w;
    w.url_type = "web";
    EXPECT_TRUE(vanu::should_remember_last_url(w));
    w.url_type = "Web";
    EXPECT_FALSE(vanu::should_remember_last_url(w));
    w.url_type = "web";
    w.incognito = true;
    EXPECT_FALSE(vanu::should_remember_last_url(w));
    w.incognito = false;
    w.restore_last_url = false;
    EXPECT_FALSE(vanu::should_remember_last_url(w));
}

}  // namespace
