// Capability resolution against manifests, and the runtime authority's decisions.
#include <gtest/gtest.h>

#include "platform/permissions/permissions.h"

using namespace vanu::platform;

namespace {

// Builds three manifests. The app's own manifest has an empty prefix, so its permissions are named
// without a manifest name. The commands of tools and core:window get their prefix, so b becomes
// plugin:tools|b. An underscore in a command becomes a hyphen in its permission name, so d_e is
// granted by allow-d-e. The last argument lists the commands in the default set. The set outer
// names the set pair, so sets nest: tools:outer grants a, c and d_e.
std::vector<PermissionManifest> test_manifests() {
    std::vector<PermissionManifest> manifests;
    manifests.push_back(manifest_for_commands("__app-acl__", "", {"do_it", "other"}, {}));
    auto tools = manifest_for_commands("tools", "plugin:tools|", {"a", "b", "c", "d_e"}, {"a", "b"});
    tools.sets["pair"] = {"allow-c", "allow-d-e"};
    tools.sets["outer"] = {"pair", "allow-a"};
    manifests.push_back(tools);
    manifests.push_back(manifest_for_commands("core:window", "plugin:window|", {"close", "theme"}, {"theme"}));
    return manifests;
}

// The webviews hold an exact label and a glob, so vanu matches, as does every label that starts
// with vanu-. No remote URLs are set.
Capability capability(std::vector<std::string> permissions) {
    Capability c;
    c.identifier = "test";
    c.webviews = {"vanu", "vanu-*"};
    c.permissions = std::move(permissions);
    return c;
}

// When origins are matched, port 0 counts as the scheme's default port. kLocal uses the scheme
// that the authorities below are built with.
const FrameOrigin kLocal{"vanu-app", "localhost", 0};
const FrameOrigin kSite{"http", "127.0.0.1", 8080};

}  // namespace

// tools:default already grants b, and tools:deny-b puts b in denied without removing it from
// allowed. Resolution keeps both sets, and the deny takes effect when a command is checked, as the
// "a deny wins" case below shows.
TEST(CapabilityResolution, ExpandsPermissionsSetsAndDefaults) {
    auto resolved = resolve_capability(
        capability({"allow-do-it", "tools:default", "tools:outer", "core:window:allow-close", "tools:deny-b"}),
        test_manifests());
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->allowed, (std::set<std::string>{"do_it", "plugin:tools|a", "plugin:tools|b", "plugin:tools|c",
                                                        "plugin:tools|d_e", "plugin:window|close"}));
    EXPECT_EQ(resolved->denied, (std::set<std::string>{"plugin:tools|b"}));
}

// Each of these fails at a different step: an unknown command in the app manifest, an unknown
// command in a known manifest, an unknown manifest, a manifest named without a permission, and
// unknown names under a two-part manifest name. The error quotes the permission as written.
TEST(CapabilityResolution, FailsOnUnknownPermissionsAndBadPatterns) {
    for (const char* unknown : {"allow-nothing", "tools:allow-z", "nosuch:allow-a", "core:window",
                                "core:nosuch:allow-a", "core:window:default-x"}) {
        auto resolved = resolve_capability(capability({unknown}), test_manifests());
        ASSERT_FALSE(resolved) << unknown;
        EXPECT_EQ(resolved.error(), std::string("Permission ") + unknown + " not found");
    }
    auto bad_label = capability({"allow-do-it"});
    // An unclosed bracket keeps the label glob from compiling, which fails the whole capability.
    bad_label.webviews = {"vanu-["};
    EXPECT_FALSE(resolve_capability(bad_label, test_manifests()));
    auto bad_remote = capability({"allow-do-it"});
    // The remote pattern parser refuses a wildcard host.
    bad_remote.remote_urls = {"https://*.example/*"};
    EXPECT_FALSE(resolve_capability(bad_remote, test_manifests()));
}

TEST(RuntimeAuthority, LocalContentLabelsAndRemoteOrigins) {
    RuntimeAuthority authority(test_manifests(), "vanu-app");
    // Capabilities added this way grant commands only to frames of the app's own scheme, until a
    // runtime capability adds remote origins.
    ASSERT_TRUE(authority.add_capability(capability({"allow-do-it", "tools:default", "tools:deny-b"})));

    EXPECT_TRUE(authority.allows("do_it", {"vanu", kLocal}));
    EXPECT_TRUE(authority.allows("do_it", {"vanu-popup-4", kLocal}));
    EXPECT_TRUE(authority.allows("plugin:tools|a", {"vanu-2", kLocal}));
    EXPECT_FALSE(authority.allows("plugin:tools|b", {"vanu", kLocal})) << "a deny wins";
    EXPECT_FALSE(authority.allows("other", {"vanu", kLocal})) << "not granted";
    EXPECT_FALSE(authority.allows("Do_it", {"vanu", kLocal})) << "names are case-sensitive";
    EXPECT_FALSE(authority.allows("do_it", {"extension-1", kLocal}));
    EXPECT_FALSE(authority.allows("do_it", {"", kLocal}));
    EXPECT_FALSE(authority.allows("do_it", {"vanu", kSite})) << "remote pages need a runtime capability";

    // The runtime capability carries only an identifier and URLs. At matching origins it grants
    // the commands of the capability added above, and that capability's deny still applies, so b
    // stays refused.
    ASSERT_TRUE(authority.add_runtime_capability("configured", {"http://127.0.0.1:8080/*"}));
    EXPECT_TRUE(authority.allows("do_it", {"vanu", kSite}));
    EXPECT_TRUE(authority.allows("do_it", {"vanu-popup-1", kSite}));
    EXPECT_FALSE(authority.allows("plugin:tools|b", {"vanu", kSite}));
    // Scheme, host and port must all match. The next lines change one of them each, then try an
    // opaque origin.
    EXPECT_FALSE(authority.allows("do_it", {"vanu", {"http", "127.0.0.1", 8081}}));
    EXPECT_FALSE(authority.allows("do_it", {"vanu", {"http", "127.0.0.2", 8080}}));
    EXPECT_FALSE(authority.allows("do_it", {"vanu", {"https", "127.0.0.1", 8080}}));
    EXPECT_FALSE(authority.allows("do_it", {"vanu", {"", "", 0}}));
    // A matching origin does not lift the label check.
    EXPECT_FALSE(authority.allows("do_it", {"other-label", kSite}));
    EXPECT_EQ(authority.allowed_commands({"vanu", kSite}), (std::set<std::string>{"do_it", "plugin:tools|a"}));
    // An origin that no capability matches gets an empty set, not an error.
    EXPECT_TRUE(authority.allowed_commands({"vanu", {"http", "127.0.0.1", 1}}).empty());
}

TEST(RuntimeAuthority, RefusesBadOrDuplicateRuntimeCapabilities) {
    RuntimeAuthority authority(test_manifests(), "vanu-app");
    EXPECT_FALSE(authority.add_runtime_capability("early", {"http://h/*"})) << "nothing compiled in to extend";
    ASSERT_TRUE(authority.add_capability(capability({"allow-do-it"})));

    // One bad URL among good ones refuses the whole capability, and the error names the bad
    // pattern.
    auto bad = authority.add_runtime_capability("bad", {"http://h/*", "http://[::1]/*"});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("http://[::1]/*"), std::string::npos) << bad.error();
    EXPECT_FALSE(authority.allows("do_it", {"vanu", {"http", "h", 0}})) << "a refused capability grants nothing";

    ASSERT_TRUE(authority.add_runtime_capability("remote", {"http://h/*"}));
    // A second runtime capability under an identifier already in use is refused, and its URLs
    // grant nothing.
    EXPECT_FALSE(authority.add_runtime_capability("remote", {"http://other/*"}));
    EXPECT_FALSE(authority.allows("do_it", {"vanu", {"http", "other", 0}}));

    Capability unknown = capability({"allow-missing"});
    unknown.identifier = "unknown";
    // This overload takes a whole Capability and refuses one whose permissions name nothing in the
    // manifests.
    EXPECT_FALSE(authority.add_runtime_capability(unknown));
}

TEST(RuntimeAuthority, RefusalText) {
    EXPECT_EQ(not_allowed_text("set_zoom"), "Command set_zoom not allowed by ACL");
    EXPECT_EQ(not_allowed_text("plugin:opener|open_url"), "Command plugin:opener|open_url not allowed by ACL");
}

// The JSON form nests the remote URLs under remote.urls. Members the struct does not keep, such as
// $schema and platforms, are accepted.
TEST(Capability, ParsesTheDocumentForm) {
    auto parsed = parse_capability(R"({"$schema":"x","identifier":"c","description":"d","webviews":["vanu"],
        "permissions":["allow-a"],"local":false,"remote":{"urls":["https://h/*"]},"platforms":["linux"]})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->identifier, "c");
    EXPECT_EQ(parsed->description, "d");
    EXPECT_EQ(parsed->webviews, std::vector<std::string>{"vanu"});
    EXPECT_EQ(parsed->permissions, std::vector<std::string>{"allow-a"});
    EXPECT_FALSE(parsed->local);
    EXPECT_EQ(parsed->remote_urls, std::vector<std::string>{"https://h/*"});

    // These are refused: no text, an array, truncated JSON, no identifier, no permissions, and
    // members of the wrong JSON type.
    for (const char* bad :
         {"", "[]", "{", R"({"permissions":[]})", R"({"identifier":"c"})", R"({"identifier":"c","permissions":[1]})",
          R"({"identifier":1,"permissions":[]})", R"({"identifier":"c","permissions":[],"local":"yes"})"})
        EXPECT_FALSE(parse_capability(bad)) << bad;
}

// Read like every other document: a repeated member is refused, not settled by its last value.
TEST(Capability, RepeatedMembersAreRefused) {
    for (const char* repeated :
         {R"({"identifier":"c","identifier":"d","permissions":[]})",
          R"({"identifier":"c","permissions":["allow-a"],"permissions":["allow-b"]})",
          R"({"identifier":"c","permissions":[],"remote":{"urls":[],"urls":["https://h/*"]}})"}) {
        auto parsed = parse_capability(repeated);
        ASSERT_FALSE(parsed) << repeated;
        // Repeats inside the nested remote object are caught too, and every such error says
        // duplicate field.
        EXPECT_NE(parsed.error().find("duplicate field"), std::string::npos) << parsed.error();
    }
}
