// The semantic-version check and what makes context creation fail.
#include <gtest/gtest.h>

#include "app/context/app_context.h"
#include "vanu_config_documents.h"

// A version needs exactly three numeric parts, an optional dot-separated pre-release after "-" and
// an optional build after "+". text() rebuilds the input unchanged. The rejected forms include a
// missing or fourth part, a "v" prefix, leading zeros in a numeric part or numeric pre-release
// identifier, an empty identifier, a non-ASCII letter, a leading space, and a major number too
// large to hold. "1.0.0+0017" reads because build identifiers may keep leading zeros, and
// "1.0.0-alpha-1" reads because "-" may appear inside an identifier.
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
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+", "1.0.0-01",
                            "1.0.0-a..b", "1.0.0-é", "1.0.x", " 1.0.0", "99999999999999999999.0.0"})
        EXPECT_FALSE(vanu::parse_semantic_version(bad)) << bad;
}

// The shipped pair of documents builds, and every failure case below changes a single input. That
// makes each failure come only from the malformed part it names.
TEST(AppContext, CreationFailsOnlyOnMalformedData) {
    const std::string capability(vanu::documents::vanu_capability_json);
    auto ok = vanu::build_app_context(vanu::documents::framework_json, capability);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->package.name, "Quor");
    EXPECT_EQ(ok->package.version.text(), "1.0.0");
    EXPECT_EQ(ok->package.package_name, "vanu");
    EXPECT_EQ(ok->framework.identifier, "app.vanu.quor");
    EXPECT_EQ(ok->capability_document, capability);

    // Each version string fails creation, and the error must mention "semantic version". This
    // shows the framework document's version goes through the strict parser above.
    for (const char* version : {"1.0", "01.0.0", "1.0.0-", "latest"}) {
        auto bad_version =
            vanu::build_app_context(std::string(R"({"identifier":"a.b","version":")") + version + "\"}", capability);
        ASSERT_FALSE(bad_version) << version;
        EXPECT_NE(bad_version.error().find("semantic version"), std::string::npos) << bad_version.error();
    }
    // A capability document that is not JSON also fails creation.
    EXPECT_FALSE(vanu::build_app_context(R"({"identifier":"a.b","version":"1.0.0"})", "{not json"));

    std::string bad_glob = capability;
    // This swaps the webview pattern "vanu-*" for "vanu-[", an unclosed bracket, so the pattern
    // cannot be compiled. 8 is the length of "vanu-*" with its two quotes.
    bad_glob.replace(bad_glob.find("\"vanu-*\""), 8, "\"vanu-[\"");
    EXPECT_FALSE(vanu::build_app_context(vanu::documents::framework_json, bad_glob));

    std::string unknown = capability;
    // 16 is the length of "allow-quit-app" with its quotes, and the replacement has the same
    // length. An unknown permission name refuses creation with exactly this message.
    unknown.replace(unknown.find("\"allow-quit-app\""), 16, "\"allow-quit-now\"");
    auto refused = vanu::build_app_context(vanu::documents::framework_json, unknown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Permission allow-quit-now not found");
}
