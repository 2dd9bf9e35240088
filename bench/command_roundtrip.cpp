// Round trip of a no-op page command through the command bridge, next to a bare WebKit
// script-message round trip in the same page. Prints median and 99th percentile per call.
//
// The page awaits each call before making the next, so the time between two consecutive arrivals
// at the native handler is one whole round trip (page -> native -> reply -> page -> next call).
// That is measured with the native clock; the page's own clock is too coarse in WebKit.
// Run inside a display session, e.g.: tests/e2e/session.sh build/bench/bench_command_roundtrip
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/context/app_context.h"
#include "http_server.h"
#include "platform/base/main_thread.h"
#include "platform/web/command_bridge.h"
#include "platform/web/web_context.h"

namespace {

using namespace std::chrono_literals;
namespace platform = vanu::platform;

// Spins the default GLib main context until `done` holds or `limit` has passed, then asks `done`
// once more, so a result that lands right at the deadline still counts as success.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // g_main_context_iteration blocks until some source fires; this 5 ms no-op timer wakes it at
    // least that often, so the deadline is rechecked even when the page never answers.
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    // The timer would otherwise keep firing in every later iteration of the main context.
    g_source_remove(tick);
    return done();
}

// Runs `body` as the body of an async function in the page and blocks until it settles, returning
// the result as text, or "error: " plus the message when it rejects. It returns empty text if
// nothing arrives within run_until's limit.
std::string run_js(WebKitWebView* view, const std::string& body) {
    struct State {
        bool done = false;
        std::string text;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                s->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                s->text = std::string("error: ") + error->message;
                g_error_free(error);
            }
            s->done = true;
        },
        &state);
    run_until([&] { return state.done; });
    return state.text;
}

// The first 300 calls only warm up; print leaves out the gaps between their arrivals.
constexpr int kWarmup = 300;
constexpr int kCalls = 5000;

using Clock = std::chrono::steady_clock;
// One time stamp per arrival at either native handler, in order. Both handlers push here, which
// works because only one series runs at a time and main clears it before each.
std::vector<Clock::time_point> g_arrivals;

// Makes `call` (an expression giving a promise) kWarmup + kCalls times in a row from the page.
std::string sequence(const std::string& call) {
    // With the counts above this gives "for (let i = 0; i < 5300; i++) await CALL; return
    // 'done';", so the page returns 'done' only after all 5300 calls have resolved in turn.
    return "for (let i = 0; i < " + std::to_string(kWarmup + kCalls) + "; i++) await " + call + "; return 'done';";
}

void print(const char* what, const std::string& page_result) {
    // A series is reported only if the page finished and exactly 5300 arrivals were stamped;
    // otherwise no statistics are printed.
    if (page_result != "done" || g_arrivals.size() != static_cast<std::size_t>(kWarmup + kCalls)) {
        std::printf("%-34s failed: %s (%zu arrivals)\n", what, page_result.c_str(), g_arrivals.size());
        return;
    }
    std::vector<double> micros;
    // Starting at 301 keeps the gaps from arrival 300, the first measured call, onward: 5300
    // arrivals give 4999 gaps, each one full round trip.
    for (std::size_t i = kWarmup + 1; i < g_arrivals.size(); ++i)
        micros.push_back(std::chrono::duration<double, std::micro>(g_arrivals[i] - g_arrivals[i - 1]).count());
    std::sort(micros.begin(), micros.end());
    // With 4999 sorted gaps, the median is element 2499 and the 99th percentile is element 4949
    // (4999 * 99 / 100 in integer division).
    std::printf("%-34s median %7.1f us   p99 %7.1f us   (%zu round trips)\n", what, micros[micros.size() / 2],
                micros[micros.size() * 99 / 100], micros.size());
}

// Stamps the arrival and answers null at once, so the bare series times only WebKit's own message
// and reply path; returning TRUE marks the message as handled.
gboolean on_bench_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    g_arrivals.push_back(Clock::now());
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main() {
    gtk_init(nullptr, nullptr);
    platform::mark_main_thread();
    platform::WebContextOptions options;
    options.identifier = "vanu-bench";
    options.ephemeral = true;
    if (!platform::configure_web_context(std::move(options))) return 1;

    vanu::test::HttpServer server("127.0.0.1");
    server.page("/", "<!doctype html><title>bench</title>");

    // The capability grants allow-set-zoom to views labelled "vanu" or "vanu-*", which covers the
    // label given at attach_web_view below.
    auto context = vanu::build_app_context(R"({"identifier":"app.vanu.bench","version":"1.0.0"})",
                                           R"({"identifier":"vanu-capability","webviews":["vanu","vanu-*"],
                                               "permissions":["allow-set-zoom"]})");
    if (!context) {
        std::fprintf(stderr, "context: %s\n", context.error().c_str());
        return 1;
    }
    // Adds the loopback server's address, with any path, to a runtime capability, so the page
    // served from it is covered; the benchmark stops if the authority refuses it.
    if (!context->authority->add_runtime_capability("vanu-configured-origins", {server.base_url() + "/*"})) return 1;
    platform::set_runtime_authority(context->authority);
    // Every command, whatever its name, is stamped and resolved with null, so set_zoom does no
    // real work and only the bridge's own cost is timed.
    platform::set_command_handler([](const platform::CommandCall&, const platform::CommandReply& reply) {
        g_arrivals.push_back(Clock::now());
        reply.resolve_null();
        return true;
    });

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform::web_context(), nullptr));
    platform::attach_web_view(view, {"vanu", false, "{}"});
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // The bare handler is registered on the same view's content manager, so both series run in one
    // page, under one load.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_bench_message), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(view, server.url("/").c_str());
    // Gives up with exit status 1 if the page has not finished loading within run_until's default
    // 120 s.
    if (!run_until([&] { return loaded; })) return 1;

    std::printf("Page call round trip, %s\n", server.url("/").c_str());
    // Alternate the two so that neither profits from running second.
    for (int round = 1; round <= 2; ++round) {
        // Cleared before each series because print checks the arrival count and measures gaps from
        // index 0 on.
        g_arrivals.clear();
        print("command bridge (invoke no-op)",
              run_js(view, sequence("window.__VANU_INTERNALS__.invoke('set_zoom', {percent: 100})")));
        g_arrivals.clear();
        print("bare script message with reply",
              run_js(view, sequence("window.webkit.messageHandlers.bench.postMessage(1)")));
    }
    gtk_widget_destroy(window);
    return 0;
}
