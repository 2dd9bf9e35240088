// tabs.onUpdated as extensions read it: a load starts with "loading" and, when it goes elsewhere,
// its address.
#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

TEST_F(ExtensionApiTest, ALoadIsAnnouncedWithItsAddressAsItStarts) {
    auto context = load_extension("updates", fixture_extension("updates"));
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    WebKitWebView* background = context->background_web_view();
    struct Case {
        const char* how;
        std::string script;  // run in the tab's page
        json first;          // the first change
    };
    const Case cases[] = {
        {"the page's own navigation",
         "location.href = '/other.html';",
         {{"status", "loading"}, {"url", server_.url("/other.html")}}},
        {"a reload", "location.reload();", {{"status", "loading"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(load(tab, server_.url("/page.html")));
        ASSERT_TRUE(pump_until(
            [&] { return run(background, "return changes.some((c) => c.status === 'complete');") == true; }));
        run(background, "changes = []; return null;");
        run(tab, c.script + " return null;");
        ASSERT_TRUE(pump_until([&] {
            return run(background, "return changes.some((c) => c.status === 'complete');") == true;
        })) << run(background, "return changes;").dump();
        // The first change of status; the title the load clears may go with it.
        json first = run(background, "return changes.find((c) => c.status) || null;");
        ASSERT_TRUE(first.is_object()) << run(background, "return changes;").dump();
        first.erase("title");
        EXPECT_EQ(first, c.first) << run(background, "return changes;").dump();
    }
}

}  // namespace
}  // namespace ext_api_test
