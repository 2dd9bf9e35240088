// Content worlds as extensions meet them: one world per extension and frame, set up once, whatever
// runs in it afterwards.
#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

// What a script in the world sees of the API.
constexpr const char* kSeen = "return typeof chrome === 'undefined' ? 'none' : typeof chrome.runtime.id;";

TEST_F(ExtensionApiTest, AContentWorldKeepsItsApiWhateverIsInjectedLater) {
    auto context = load_extension("worlds", fixture_extension("worlds"));
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    const std::string world = context->content_world();
    EXPECT_EQ(wait_for_data(tab, "start"), "string");
    EXPECT_EQ(wait_for_data(tab, "idle"), "string");
    EXPECT_EQ(run(tab, kSeen, world), "string") << "after the idle scripts";

    WebKitWebView* page = open_extension_page(context, "page.html");
    const std::string target = "{tabId: " + std::to_string(tab_id(tab)) + "}";
    struct Injection {
        const char* what;
        std::string details;
    };
    const Injection injections[] = {
        {"files", "{target: " + target + ", files: ['inject.js']}"},
        {"files again", "{target: " + target + ", files: ['inject.js']}"},
        {"a function", "{target: " + target + ", func: () => typeof chrome.runtime.id}"},
        {"files after a function", "{target: " + target + ", files: ['inject.js']}"},
    };
    for (const auto& injection : injections) {
        SCOPED_TRACE(injection.what);
        EXPECT_EQ(run(page, "const r = await chrome.scripting.executeScript(" + injection.details +
                                ");"
                                "return r.map((f) => f.result);"),
                  json::array({"string"}));
        EXPECT_EQ(run(tab, kSeen, world), "string");
    }
}

}  // namespace
}  // namespace ext_api_test
