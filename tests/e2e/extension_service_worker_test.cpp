// Service workers of manifest version 3 in a worker global of their own: no page globals, the
// members extensions use, importScripts and modules as the engine has them, and lifecycle events
// once the top level (module graph included) has run.
#include "extension_api_support.h"

namespace ext_api_test {
namespace {

class ExtensionServiceWorker : public ExtensionApiTest {};

TEST_F(ExtensionServiceWorker, ClassicWorkerHasAWorkerGlobal) {
    // The unclosed importScripts( in the last comment, 44,000 characters long, once stopped the
    // program at every start.
    auto context =
        load_extension("classic", {
                                      {"manifest.json", R"({"manifest_version": 3, "name": "Classic", "version": "1",
  "background": {"service_worker": "bg/sw.js"}})"},
                                      {"bg/sw.js",
                                       "self.skipped = self.skipWaiting() instanceof Promise;\n"
                                       "importScripts(['li', 'b.js'].join(''));\n"
                                       "clients.matchAll().then((list) => { self.clientCount = list.length; });\n"
                                       "// importScripts(" +
                                           std::string(44000, 'x') + "\n"},
                                      {"bg/lib.js", "var libWord = 'imported';"},
                                  });
    ASSERT_TRUE(context);
    WebKitWebView* background = context->background_web_view();
    EXPECT_EQ(run(background, R"(return {
        window: typeof window, document: typeof document, localStorage: typeof localStorage,
        scope: self instanceof ServiceWorkerGlobalScope, skipped: self.skipped, lib: libWord,
        notify: typeof registration.showNotification, clients: self.clientCount,
        runtime: chrome.runtime.id, name: self.name};)"),
              json({{"window", "undefined"},
                    {"document", "undefined"},
                    {"localStorage", "undefined"},
                    {"scope", true},
                    {"skipped", true},
                    {"lib", "imported"},
                    {"notify", "function"},
                    {"clients", 0},
                    {"runtime", "classic"}}));
}

TEST_F(ExtensionServiceWorker, ModuleWorkerHearsOnInstalledAfterItsImports) {
    // The imported module waits before it finishes: the event must still find the listener that
    // the worker adds after its import.
    auto context = load_extension(
        "module",
        {
            {"manifest.json", R"({"manifest_version": 3, "name": "Module", "version": "1",
  "background": {"service_worker": "sw.js", "type": "module"}})"},
            {"sw.js",
             "import { word } from './lib.js';\n"
             "chrome.runtime.onInstalled.addListener((d) => { self.installed = [d.reason, word]; });\n"},
            {"lib.js", "export const word = await new Promise((done) => setTimeout(() => done('module'), 300));\n"},
        });
    ASSERT_TRUE(context);
    WebKitWebView* background = context->background_web_view();
    ASSERT_TRUE(wait_for(background, "self.installed"));
    EXPECT_EQ(run(background, "return [self.installed, typeof window];"),
              json({json({"install", "module"}), "undefined"}));
}

}  // namespace
}  // namespace ext_api_test
