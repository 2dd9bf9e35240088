// The framework configuration reader, the semantic-version check and context creation failures.
#include <gtest/gtest.h>

#include "app/context/app_context.h"
#include "vanu_config_documents.h"

TEST(FrameworkConfig, ReadsTheShippedDocument) {
    auto config = vanu::read_framework_config(vanu::documents::framework_json);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->product_name, "Quor");
    EXPECT_EQ(config->identifier, "app.vanu.quor");
    EXPECT_EQ(config->version, "1.0.0");
    EXPECT_EQ(config->main_binary_name, "vanu-quor");
    EXPECT_FALSE(config->public_page_api);
    EXPECT_TRUE(config->csp.is_null());
    EXPECT_TRUE(config->security_headers.empty());
    ASSERT_TRUE(config->tray_icon);
    EXPECT_EQ(config->tray_icon->id, "vanu-tray");
    EXPECT_EQ(config->tray_icon->icon_path, "icons/icon.png");
    EXPECT_EQ(config->frontend_dist, "../dist");
    EXPECT_TRUE(config->bundle_active);
    EXPECT_EQ(config->bundle_targets, std::vector<std::string>{"app"});
}

TEST(FrameworkConfig, DeclaredReaderRules) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    };
    const Case cases[] = {
        {R"({"identifier":"a.b"})", nullptr},
        {R"({"identifier":"a.b","unknown":{"x":1},"unknown":2})", nullptr},  // unknown keys skipped, even twice
        {R"({"identifier":"a.b","app":{"extra":true,"extra":false}})", nullptr},
        {R"({"productName":"Q"})", "missing field `identifier`"},
        {R"({"identifier":"a.b","version":"1.0.0","version":"2.0.0"})", "duplicate field `version`"},
        {R"({"identifier":"a.b","app":{"trayIcon":{"id":"t","iconPath":"x","id":"u"}}})",
         "duplicate field `app.trayIcon.id`"},
        {R"({"identifier":"a.b","version":1})", "invalid type for `version`: expected a text"},
        {R"({"identifier":"a.b","app":{"publicPageApi":"no"}})", "invalid type for `app.publicPageApi`"},
        {R"({"identifier":"a.b","app":[]})", "invalid type for `app`: expected an object"},
        {R"({"identifier":"a.b","app":{"security":{"csp":5}}})", "invalid type for `app.security.csp`"},
        {R"({"identifier":"a.b","app":{"trayIcon":{"id":"t"}}})", "missing field `app.trayIcon.iconPath`"},
        {R"({"identifier":"a.b",})", "parse error"},
        {R"([])", "must be a JSON object"},
        {"", "parse error"},
    };
    for (const auto& c : cases) {
        auto config = vanu::read_framework_config(c.text);
        if (!c.error) {
            EXPECT_TRUE(config) << c.text << ": " << config.error();
            continue;
        }
        ASSERT_FALSE(config) << c.text;
        EXPECT_NE(config.error().find(c.error), std::string::npos) << c.text << " -> " << config.error();
    }
}

TEST(SemanticVersion, StrictParsing) {
    auto v = vanu::parse_semantic_version("1.20.3-rc.1+build.7");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "7"}));
    EXPECT_EQ(v->text(), "1.20.3-rc.1+build.7");
    for (const char* good : {"0.0.0", "1.0.0", "1.0.0-alpha-1", "1.0.0+0017", "10.20.30-0.a.b"})
        EXPECT_TRUE(vanu::parse_semantic_version(good)) << good;
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+",
                            "1.0.0-01", "1.0.0-a..b", "1.0.0-é", "1.0.x", " 1.0.0", "99999999999999999999.0.0"})
        EXPECT_FALSE(vanu::parse_semantic_version(bad)) << bad;
}

TEST(AppContext, CreationFailsOnlyOnMalformedData) {
    const std::string capability(vanu::documents::vanu_capability_json);
    auto ok = vanu::build_app_context(vanu::documents::framework_json, capability);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->package.name, "Quor");
    EXPECT_EQ(ok->package.version.text(), "1.0.0");
    EXPECT_EQ(ok->package.package_name, "vanu");
    EXPECT_EQ(ok->config.identifier, "app.vanu.quor");

    auto bad_version = vanu::build_app_context(R"({"identifier":"a.b","version":"1.0"})", capability);
    ASSERT_FALSE(bad_version);
    EXPECT_NE(bad_version.error().find("semantic version"), std::string::npos) << bad_version.error();

    std::string bad_glob = capability;
    bad_glob.replace(bad_glob.find("\"vanu-*\""), 8, "\"vanu-[\"");
    EXPECT_FALSE(vanu::build_app_context(vanu::documents::framework_json, bad_glob));

    std::string unknown = capability;
    unknown.replace(unknown.find("\"allow-quit-app\""), 16, "\"allow-quit-now\"");
    auto refused = vanu::build_app_context(vanu::documents::framework_json, unknown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Permission allow-quit-now not found");
}
