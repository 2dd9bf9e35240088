// The settings pages on a real extension controller in this process: hidden views made from each
// loaded context's configuration load the extension's own page and answer the host's questions
// through the page's vanuSettings.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/extensions/settings_host.h"
#include "app/extensions/setup_cells.h"
#include "main_loop.h"
#include "settings_support.h"
#include "temp_dir.h"
#include "webext/context.h"
#include "webext/controller.h"
#include "webext/extension.h"

namespace {

using namespace std::chrono_literals;
using settings_test::SettingsServer;
using vanu::test::pump_for;
using vanu::test::pump_until;
namespace ext = vanu::extensions;

class SettingsViews : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    // Loads the extension folder `id` into the controller.
    ext::LoadedExtension load(const std::string& id) {
        std::string folder = temp_.file("extensions/" + id);
        auto extension = vanu::webext::Extension::read(folder);
        EXPECT_TRUE(extension) << (extension ? "" : extension.error());
        auto context = vanu::webext::Context::for_extension(*extension);
        EXPECT_TRUE(context->set_unique_identifier(id));
        EXPECT_TRUE(context->set_base_url("webkit-extension://" + id + "/"));
        auto loaded = controller_.load(context);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return {id, folder, context};
    }
    bool seen(const std::string& what, const std::string& id, std::size_t times = 1) {
        return pump_until([&] { return server_.count(what, id) >= times; });
    }

    vanu::test::TempDir temp_{"vanu-settings-views"};
    SettingsServer server_;
    vanu::webext::Controller controller_{vanu::webext::ControllerConfig::non_persistent()};
};

TEST_F(SettingsViews, HiddenPagesAnswerTheHostThroughTheirGlobal) {
    server_.make_extension(temp_.file("extensions"), "reader", R"({"id":"b1"})");
    server_.make_extension(temp_.file("extensions"), "quiet");
    server_.answer("reader", "apply", "written", "b1");
    server_.answer("reader", "watch", "ready", "s1");
    server_.set("quiet", "watch", {{"define", false}});

    // The cell keeps the first folder set in the process: this test's own.
    ext::set_extension_settings_dir(temp_.file("extension-settings"));
    const std::string notes = *ext::extension_settings_dir();
    auto host = ext::make_settings_host(false, {load("reader"), load("quiet")});
    ext::SettingsPages pages(*host);
    ASSERT_TRUE(pages.start_settings());

    ASSERT_TRUE(seen("load", "reader"));
    auto first = server_.reports("load", "reader").front();
    EXPECT_EQ(first.param("href"), "webkit-extension://reader/vanu-settings.html#apply");
    ASSERT_TRUE(seen("load", "quiet"));
    EXPECT_EQ(server_.reports("load", "quiet").front().param("href"), "webkit-extension://quiet/vanu-settings.html");

    // The real answer of the state query moves the page on: written, then the restart.
    pages.poll_settings();
    ASSERT_TRUE(seen("restart", "reader"));
    EXPECT_EQ(pages.page("reader")->stage, ext::SettingsStage::done);
    EXPECT_EQ(vanu::test::read_file(notes + "/reader.applied"), "b1\n");
    EXPECT_EQ(server_.count("query", "quiet"), 0U) << "a page without the global is not asked";
    EXPECT_EQ(pages.page("quiet")->stage, ext::SettingsStage::watch);

    // Watching: the reloaded page answers ready, and its snapshot is asked for once.
    pages.settings_restarted("reader");
    ASSERT_TRUE(seen("load", "reader", 2));
    EXPECT_EQ(server_.reports("load", "reader").back().param("href"), "webkit-extension://reader/vanu-settings.html");
    pages.poll_settings();
    ASSERT_TRUE(seen("snapshot", "reader"));
    ASSERT_TRUE(pump_until([&] { return pages.page("reader")->snapshot_id == "s1"; }, 5s));
    EXPECT_EQ(vanu::test::read_file(notes + "/reader.json"), R"({"id":"s1","theme":"dark"})");
    EXPECT_EQ(vanu::test::read_file(notes + "/reader.ids"), "b1\ns1\n");
    pages.poll_settings();
    ASSERT_TRUE(seen("query", "reader", 3));
    pump_for(300ms);  // a fixed wait: the unchanged settings must not be sent again
    EXPECT_EQ(server_.count("snapshot", "reader"), 1U);
}

}  // namespace
