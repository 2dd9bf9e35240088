#include "webext/extension.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main_loop.h"
#include "temp_dir.h"
#include "webext/context.h"
#include "webext/scheme.h"

namespace fs = std::filesystem;
using vanu::webext::Extension;
using vanu::webext::RunAt;

namespace {

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class ExtensionRead : public ::testing::Test {
protected:
    vanu::test::TempDir temp_{"vanu-webext"};
    fs::path dir(const std::string& name) const { return fs::path(temp_.path()) / name; }
};

TEST_F(ExtensionRead, RefusesBrokenManifestsWithStableTexts) {
    struct Row {
        const char* name;
        const char* manifest;  // nullptr: no file
        const char* error;
    };
    const std::vector<Row> rows = {
        {"none", nullptr, "No manifest.json"},
        {"garbage", "{", "manifest.json is not valid JSON"},
        {"array", "[1]", "manifest.json is not an object"},
        {"v1", R"({"manifest_version":1,"name":"a","version":"1"})", "Unsupported manifest_version"},
        {"vtext", R"({"manifest_version":"3","name":"a","version":"1"})", "Unsupported manifest_version"},
        {"noname", R"({"manifest_version":3,"version":"1"})", "The manifest has no name"},
        {"noversion", R"({"manifest_version":2,"name":"a"})", "The manifest has no version"},
    };
    for (const auto& row : rows) {
        fs::create_directories(dir(row.name));
        if (row.manifest) put(dir(row.name) / "manifest.json", row.manifest);
        auto read = Extension::read(dir(row.name).string());
        ASSERT_FALSE(read) << row.name;
        EXPECT_EQ(read.error(), row.error) << row.name;
    }
}

TEST_F(ExtensionRead, RefusesAManifestNestedBeyondTheBound) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    put(dir("deep") / "manifest.json", R"({"manifest_version":3,"name":"__MSG_n__","version":"1","x":)" + deep + "}");
    auto read = Extension::read(dir("deep").string());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "manifest.json is nested deeper than 128 levels");

    // Brackets inside strings and comments are text, not nesting.
    put(dir("text") / "manifest.json", R"({"manifest_version":3,"name":")" + std::string(500, '[') +
                                           R"(","version":"1" /* )" + std::string(500, '{') + " */}");
    auto text = Extension::read(dir("text").string());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ((*text)->name(), std::string(500, '['));
}

TEST_F(ExtensionRead, TakesLocaleMessagesOnlyFromItsOwnLocalesFolder) {
    put(dir("other") / "_locales/en/messages.json", R"({"n":{"message":"Stolen"}})");
    put(dir("elsewhere") / "messages.json", R"({"n":{"message":"Stolen"}})");
    const struct {
        const char* what;
        std::string default_locale;
        bool linked;  // _locales/en of the extension links to the other's
    } cases[] = {
        {"up and into a sibling", "../../other/_locales/en", false},
        {"absolute", dir("elsewhere").string(), false},
        {"a separator", "en/../../../other/_locales/en", false},
        {"linked out", "en", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path root = dir("ext" + std::to_string(n++));
        put(root / "manifest.json", R"({"manifest_version":3,"name":"__MSG_n__","version":"1","default_locale":)" +
                                        nlohmann::json(c.default_locale).dump() + "}");
        if (c.linked) {
            fs::create_directories(root / "_locales");
            fs::create_directory_symlink(dir("other") / "_locales/en", root / "_locales/en");
        }
        auto read = Extension::read(root.string());
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ((*read)->name(), "") << c.what;
        EXPECT_FALSE((*read)->warnings().empty()) << c.what;
    }
}

TEST_F(ExtensionRead, ModelsAVersion2Manifest) {
    put(dir("two") / "manifest.json", R"({
      // Comments are allowed, as browsers allow them.
      "manifest_version": 2, "name": "__MSG_extName__", "version": "1.2", "default_locale": "en",
      "description": "__MSG_desc__ for __MSG_who__",
      "permissions": ["storage", "tabs", "http://127.0.0.1/*", "storage", "bad pattern://"],
      "optional_permissions": ["notifications", "https://*.example.com/*"],
      "content_scripts": [
        {"matches": ["http://*/*", "nope"], "exclude_matches": ["http://*/private/*"], "js": ["a.js", "missing.js"],
         "css": ["a.css"], "run_at": "document_start", "all_frames": true, "match_about_blank": true,
         "include_globs": ["*x*"]},
        {"matches": [], "js": ["a.js"]},
        {"matches": ["https://a.com/*"], "js": ["a.js"], "run_at": "sometime"}
      ],
      "background": {"scripts": ["bg.js"], "persistent": false},
      "browser_action": {"default_popup": "popup.html"},
      "options_page": "opts.html",
      "web_accessible_resources": ["images/*.png", "page.html"],
      "content_security_policy": "script-src 'self'; object-src 'none'",
      "icons": {"16": "i16.png", "128": "i128.png", "x": "no.png"}
    })");
    put(dir("two") / "_locales/en/messages.json", R"({
      "extName": {"message": "Two Extension"}, "DESC": {"message": "Says $who$, costs $$1", "placeholders": {"who": {"content": "$1"}}}
    })");
    put(dir("two") / "a.js", "1");
    put(dir("two") / "a.css", "body{}");
    auto read = Extension::read(dir("two").string());
    ASSERT_TRUE(read) << read.error();
    const Extension& ext = **read;
    EXPECT_EQ(ext.name(), "Two Extension");
    EXPECT_EQ(ext.description(), "Says , costs $1 for ");
    EXPECT_EQ(ext.message("desc", {"hello"}), "Says hello, costs $1");
    EXPECT_EQ(ext.message("@@bidi_dir"), "ltr");
    EXPECT_EQ(ext.message("unknown"), "");
    EXPECT_EQ(ext.manifest()["name"], "Two Extension");
    EXPECT_EQ(ext.requested_permissions(), (std::vector<std::string>{"storage", "tabs"}));
    EXPECT_EQ(ext.optional_permissions(), (std::vector<std::string>{"notifications"}));
    std::vector<std::string> patterns;
    for (const auto& p : ext.all_requested_match_patterns()) patterns.push_back(p.text());
    EXPECT_EQ(patterns, (std::vector<std::string>{"http://127.0.0.1/*", "http://*/*", "https://a.com/*"}));
    ASSERT_EQ(ext.optional_match_patterns().size(), 1u);
    ASSERT_EQ(ext.content_scripts().size(), 2u);
    const auto& cs = ext.content_scripts()[0];
    EXPECT_EQ(cs.matches, (std::vector<std::string>{"http://*/*"}));
    EXPECT_EQ(cs.exclude_matches, (std::vector<std::string>{"http://*/private/*"}));
    EXPECT_EQ(cs.run_at, RunAt::DocumentStart);
    EXPECT_TRUE(cs.all_frames);
    EXPECT_TRUE(cs.match_about_blank);
    EXPECT_EQ(cs.include_globs, (std::vector<std::string>{"*x*"}));
    EXPECT_EQ(ext.content_scripts()[1].run_at, RunAt::DocumentIdle);
    EXPECT_EQ(ext.background().scripts, (std::vector<std::string>{"bg.js"}));
    EXPECT_FALSE(ext.background().persistent);
    EXPECT_EQ(ext.action_popup(), "popup.html");
    EXPECT_EQ(ext.options_page(), "opts.html");
    EXPECT_EQ(ext.content_security_policy(), "script-src 'self'; object-src 'none'");
    EXPECT_EQ(ext.icons().size(), 2u);
    EXPECT_EQ(ext.icons().at(128), "i128.png");
    EXPECT_TRUE(ext.is_web_accessible("/images/a.png", "http://any.page/"));
    EXPECT_TRUE(ext.is_web_accessible("page.html", ""));
    EXPECT_FALSE(ext.is_web_accessible("a.js", "http://any.page/"));
    // What was wrong, said once each.
    std::string warnings;
    for (const auto& w : ext.warnings()) warnings += w + "\n";
    EXPECT_NE(warnings.find("\"bad pattern://\""), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("\"nope\""), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("missing.js"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("no valid matches"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("sometime"), std::string::npos) << warnings;
}

TEST_F(ExtensionRead, ModelsAVersion3Manifest) {
    put(dir("three") / "manifest.json", R"({
      "manifest_version": 3, "name": "Three", "version": "3",
      "permissions": ["scripting", "https://x.org/*"], "host_permissions": ["<all_urls>"],
      "optional_host_permissions": ["https://y.org/*"],
      "background": {"service_worker": "sw.js", "type": "module", "scripts": ["ignored.js"]},
      "action": {"default_popup": "pop.html"}, "options_ui": {"page": "o.html"}, "options_page": "old.html",
      "web_accessible_resources": [{"resources": ["w/*"], "matches": ["http://127.0.0.1/*"]},
                                   {"resources": ["ext-only/*"], "extension_ids": ["abc"]}],
      "content_security_policy": {"extension_pages": "script-src 'self'"}
    })");
    auto read = Extension::read(dir("three").string());
    ASSERT_TRUE(read) << read.error();
    const Extension& ext = **read;
    EXPECT_EQ(ext.requested_permissions(), (std::vector<std::string>{"scripting"}));
    ASSERT_EQ(ext.all_requested_match_patterns().size(), 2u);
    EXPECT_TRUE(ext.all_requested_match_patterns()[1].is_all_urls());
    EXPECT_EQ(ext.background().service_worker, "sw.js");
    EXPECT_TRUE(ext.background().module);
    EXPECT_TRUE(ext.background().scripts.empty());
    EXPECT_EQ(ext.action_popup(), "pop.html");
    EXPECT_EQ(ext.options_page(), "o.html");
    EXPECT_EQ(ext.content_security_policy(), "script-src 'self'");
    EXPECT_TRUE(ext.is_web_accessible("w/x.png", "http://127.0.0.1:9000/page"));
    EXPECT_FALSE(ext.is_web_accessible("w/x.png", "https://elsewhere.org/"));
    EXPECT_FALSE(ext.is_web_accessible("ext-only/a", "http://127.0.0.1/"));
    bool warned = false;
    for (const auto& w : ext.warnings()) warned = warned || w.find("host_permissions") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(ExtensionRead, LocalisesMessagesInText) {
    put(dir("loc") / "manifest.json",
        R"({"manifest_version":3,"name":"__MSG_n__","version":"1","default_locale":"de"})");
    put(dir("loc") / "_locales/de/messages.json",
        R"({"n":{"message":"Name"},"Color_Name":{"message":"rot"},"a_b":{"message":"AB"}})");
    auto read = Extension::read(dir("loc").string());
    ASSERT_TRUE(read) << read.error();
    const Extension& ext = **read;
    EXPECT_EQ(ext.name(), "Name");
    EXPECT_EQ(ext.localize("p{color:__MSG_color_name__} /* __MSG_a_b__ */"), "p{color:rot} /* AB */");
    EXPECT_EQ(ext.localize("__MSG_missing__|__MSG_|__MSG___|__MSG_n"), "|__MSG_|__MSG___|__MSG_n");
}

TEST_F(ExtensionRead, CompletesOnTheMainLoopNeverInsideTheCall) {
    put(dir("ok") / "manifest.json", R"({"manifest_version":3,"name":"Ok","version":"1"})");
    int calls = 0;
    std::string name, error;
    Extension::read_async(dir("ok").string(), [&](auto result) {
        ++calls;
        if (result) name = (*result)->name();
    });
    Extension::read_async(dir("missing").string(), [&](auto result) {
        ++calls;
        if (!result) error = result.error();
    });
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(vanu::test::pump_until([&] { return calls == 2; }));
    EXPECT_EQ(name, "Ok");
    EXPECT_EQ(error, "No manifest.json");
}

TEST_F(ExtensionRead, ServesOnlyFilesInsideTheFolder) {
    const fs::path root = dir("root");
    put(root / "manifest.json", "{}");
    put(root / "sub/page.html", "x");
    put(dir("secret.txt"), "secret");
    put(dir("other/file.js"), "other");
    fs::create_directory_symlink(dir("other"), root / "link-out");
    fs::create_symlink(dir("secret.txt"), root / "secret-link");
    fs::create_symlink(root / "sub/page.html", root / "inner-link.html");
    struct Row {
        const char* path;
        const char* result;  // "ok" or the error
    };
    const std::vector<Row> rows = {
        {"/manifest.json", "ok"},
        {"/sub/page.html", "ok"},
        {"/sub/./page.html", "ok"},
        {"/sub//page.html", "ok"},
        {"/sub/p%61ge.html", "ok"},
        {"/inner-link.html", "ok"},
        {"/../secret.txt", "Forbidden"},
        {"/sub/../../secret.txt", "Forbidden"},
        {"/%2e%2e/secret.txt", "Forbidden"},
        {"/sub/%2E%2E/%2e%2e/secret.txt", "Forbidden"},
        {"/..%2fsecret.txt", "Forbidden"},
        {"/sub%2f..%2f..%2fsecret.txt", "Forbidden"},
        {"/link-out/file.js", "Forbidden"},
        {"/secret-link", "Forbidden"},
        {"/..\\secret.txt", "Forbidden"},
        {"/sub/page.html%00.js", "Forbidden"},
        {"/", "Not found"},
        {"/sub", "Not found"},
        {"/nothing.js", "Not found"},
    };
    for (const auto& row : rows) {
        auto resolved = vanu::webext::resolve_resource(root.string(), row.path);
        if (std::string(row.result) == "ok") {
            EXPECT_TRUE(resolved) << row.path << ": " << (resolved ? "" : resolved.error());
        } else {
            ASSERT_FALSE(resolved) << row.path << " gave " << *resolved;
            EXPECT_EQ(resolved.error(), row.result) << row.path;
        }
    }
}

TEST_F(ExtensionRead, SandboxedPagesAlwaysGetAUniqueOrigin) {
    struct Row {
        const char* manifest;  // the "sandbox" key and what else a manifest may say
        const char* policy;
    };
    const Row rows[] = {
        {R"("manifest_version": 3, "sandbox": {"pages": ["s.html", "/sub/*.html"]})",
         "sandbox allow-scripts allow-forms allow-popups allow-modals; script-src 'self' 'unsafe-inline' "
         "'unsafe-eval'; child-src 'self';"},
        {R"("manifest_version": 3, "sandbox": {"pages": ["s.html", "/sub/*.html"]},
            "content_security_policy": {"sandbox": "script-src 'self' 'unsafe-inline'"})",
         "sandbox allow-scripts allow-forms allow-popups allow-modals; script-src 'self' 'unsafe-inline'"},
        {R"("manifest_version": 2, "sandbox": {"pages": ["s.html", "/sub/*.html"],
            "content_security_policy": "SANDBOX Allow-Same-Origin allow-scripts;script-src 'self'"})",
         "sandbox allow-scripts; script-src 'self'"},
    };
    for (const Row& row : rows) {
        put(dir("sandbox") / "manifest.json", std::string(R"({"name": "S", "version": "1", )") + row.manifest + "}");
        auto read = Extension::read(dir("sandbox").string());
        ASSERT_TRUE(read) << read.error();
        for (const char* page : {"s.html", "/s.html", "sub/a.html"})
            EXPECT_TRUE((*read)->is_sandboxed_page(page)) << page;
        for (const char* page : {"page.html", "sub/a.js", "s.html.js"})
            EXPECT_FALSE((*read)->is_sandboxed_page(page)) << page;
        EXPECT_EQ(vanu::webext::Context::for_extension(*read)->sandbox_content_security_policy(), row.policy)
            << row.manifest;
    }
}

TEST_F(ExtensionRead, ExtensionPagesPoliciesKeepTheBrowsersFloor) {
    struct Row {
        const char* manifest;  // version and policy
        const char* policy;
    };
    const Row rows[] = {
        // Defaults.
        {R"("manifest_version": 3)", "script-src 'self' 'wasm-unsafe-eval'; object-src 'self'"},
        {R"("manifest_version": 2)", "script-src 'self' blob: filesystem:; object-src 'self'"},
        // Version 3: the extension, wasm and the local machine only; the rest of the policy stays.
        {R"("manifest_version": 3, "content_security_policy": {"extension_pages": "Script-Src 'self' )"
         R"('unsafe-inline' 'unsafe-eval' 'sha256-abc=' https://cdn.example http://localhost:8080 'WASM-unsafe-eval'; )"
         R"(object-src 'none'; worker-src blob: https://127.0.0.1/w/; img-src * data:"})",
         "script-src 'self' http://localhost:8080 'WASM-unsafe-eval'; object-src 'none'; worker-src "
         "https://127.0.0.1/w/; img-src * data:"},
        // Left out: taken from what they fall back to, or the extension itself.
        {R"("manifest_version": 3, "content_security_policy": {"extension_pages": "default-src 'self' https://x.example"})",
         "default-src 'self' https://x.example; script-src 'self'; object-src 'self'; worker-src 'self'"},
        {R"("manifest_version": 3, "content_security_policy": {"extension_pages": "default-src *; child-src 'none'"})",
         "default-src *; child-src 'none'; script-src 'self'; object-src 'self'; worker-src 'none'"},
        {R"("manifest_version": 3, "content_security_policy": {"extension_pages": "img-src 'self'"})",
         "img-src 'self'; script-src 'self'; object-src 'self'; worker-src 'self'"},
        // Version 2: eval, hashes and secure hosts, never inline script nor a whole suffix.
        {R"("manifest_version": 2, "content_security_policy": "script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-abc=' https://cdn.example https://*.example.org https://*.com http://insecure.example *; object-src 'self'")",
         "script-src 'self' 'unsafe-eval' 'sha256-abc=' https://cdn.example https://*.example.org; object-src 'self'; "
         "worker-src 'self' 'unsafe-eval' 'sha256-abc=' https://cdn.example https://*.example.org"},
    };
    for (const Row& row : rows) {
        put(dir("floor") / "manifest.json", std::string(R"({"name": "F", "version": "1", )") + row.manifest + "}");
        auto read = Extension::read(dir("floor").string());
        ASSERT_TRUE(read) << read.error() << " " << row.manifest;
        EXPECT_EQ(vanu::webext::Context::for_extension(*read)->effective_content_security_policy(), row.policy)
            << row.manifest;
    }
}

}  // namespace
