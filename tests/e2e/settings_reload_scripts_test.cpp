// The scripts that reload the app's own windows after an extension restarted, run in real web
// views: which pages reload, and when.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/extensions/settings_state.h"
#include "http_server.h"
#include "main_loop.h"

namespace {

using namespace std::chrono_literals;
using vanu::test::HttpRequest;
using vanu::test::HttpResponse;
using vanu::test::HttpServer;
using vanu::test::pump_for;
using vanu::test::pump_until;

class SettingsReloadScripts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
    void SetUp() override {
        view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        server_.page("/", "<!doctype html><title>Page</title><p>page</p>");
        // A page whose image arrives late: it stays loading for a while.
        server_.page("/slow-page", "<!doctype html><title>Slow</title><img src='/slow.png'>");
        server_.route("/slow.png", [](const HttpRequest&) {
            HttpResponse r;
            r.content_type = "image/png";
            r.delay = 1500ms;
            return r;
        });
    }
    void TearDown() override { g_object_unref(view_); }

    void load(const std::string& url) {
        webkit_web_view_load_uri(view_, url.c_str());
        ASSERT_TRUE(pump_until([&] { return webkit_web_view_get_uri(view_) && !webkit_web_view_is_loading(view_); }));
    }
    void run(std::string_view script) {
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    // Waits, turning the loop the web view needs, until the server has seen `path` `times` times.
    bool seen(const std::string& path, std::size_t times) {
        return pump_until([&] { return server_.count(path) >= times; });
    }
    // A mark in the page's globals: gone once the page has reloaded.
    void mark() { run("window.__mark = 1;"); }
    bool marked() {
        bool done = false, found = false;
        struct State {
            bool* done;
            bool* found;
        } state{&done, &found};
        webkit_web_view_evaluate_javascript(
            view_, "window.__mark === 1", -1, nullptr, nullptr, nullptr,
            +[](GObject* object, GAsyncResult* result, gpointer data) {
                auto* s = static_cast<State*>(data);
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
                *s->found = value && jsc_value_to_boolean(value);
                if (value) g_object_unref(value);
                *s->done = true;
            },
            &state);
        pump_until([&] { return done; });
        return found;
    }

    HttpServer server_;
    WebKitWebView* view_ = nullptr;
};

TEST_F(SettingsReloadScripts, LoadedPagesReloadAndAboutPagesStay) {
    load(server_.url("/"));
    mark();
    run(vanu::extensions::reload_when_loaded_script);
    EXPECT_TRUE(seen("/", 2));
    EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view_) && !marked(); }));

    load("about:blank");
    mark();
    run(vanu::extensions::reload_when_loaded_script);
    run(vanu::extensions::reload_while_loading_script);
    pump_for(500ms);  // a fixed wait: no reload is to come
    EXPECT_TRUE(marked()) << "an about: page is left alone";
}

TEST_F(SettingsReloadScripts, PagesStillLoadingReloadOnceTheyHaveLoaded) {
    for (std::string_view script :
         {vanu::extensions::reload_when_loaded_script, vanu::extensions::reload_while_loading_script}) {
        const std::size_t before = server_.count("/slow-page");
        webkit_web_view_load_uri(view_, server_.url("/slow-page").c_str());
        ASSERT_TRUE(seen("/slow.png", server_.count("/slow.png") + 1));
        pump_until([&] { return webkit_web_view_is_loading(view_); }, 2s);
        run(script);
        ASSERT_TRUE(seen("/slow-page", before + 2)) << script;
        ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view_); }));
        pump_for(300ms);  // a fixed wait: a second reload must not follow
        EXPECT_EQ(server_.count("/slow-page"), before + 2) << "once: " << script;
    }
}

TEST_F(SettingsReloadScripts, AFinishedPageIsNotReloadedByTheScriptForLoadingPages) {
    load(server_.url("/"));
    mark();
    run(vanu::extensions::reload_while_loading_script);
    pump_for(700ms);  // a fixed wait: no reload is to come
    EXPECT_EQ(server_.count("/"), 1U);
    EXPECT_TRUE(marked());
}

}  // namespace
