// "local" windows: the pages of the framework configuration's frontendDist folder, served at the
// app's own origin with their types; a build without such pages says so in the window.
#include <gtest/gtest.h>

#include "app_process.h"
#include "http_server.h"

namespace {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::HttpServer;
using vanu::test::test_config;

// framework.json of the shipped build with another frontendDist.
std::string framework_with_dist(const std::string& dist) {
    // Reads the shipped config/framework.json, replaces only build.frontendDist and writes it back
    // with two-space indentation, so every other key keeps its shipped value while the pages come
    // from the given folder.
    auto framework =
        nlohmann::json::parse(vanu::test::read_file(std::string(VANU_SOURCE_DIR) + "/config/framework.json"));
    framework["build"]["frontendDist"] = dist;
    return framework.dump(2);
}

// The page loads a script and an image by paths relative to index.html, then gathers what it saw
// into query parameters and sends them to the test server's /report with a no-cors fetch, so the
// test reads each value as a string parameter.
TEST(LocalPages, PageScriptAndImageOfTheFrontendFolderLoad) {
    HttpServer server;
    const std::string report = server.url("/report");
    // The start URL "index.html" with url_type local is resolved inside frontendDist; "./web"
    // matches the web/ prefix of every document set below.
    AppProcess app(test_config("index.html", {{"url_type", "local"}}));
    app.set_document("framework.json", framework_with_dist("./web"));
    app.set_document("web/index.html",
                     "<!doctype html><html><head><script src=\"js/app.js\"></script></head><body>"
                     "<img id=dot src=\"img/dot.png\">"
                     "<script>"
                     "async function typeOf(path) { return (await fetch(path)).headers.get('content-type'); }"
                     "addEventListener('load', async () => {"
                     "  const missing = await fetch('/nope.js');"
                     "  const seen = {href: location.href, script: String(window.scriptRan === true),"
                     "    image: String(document.getElementById('dot').naturalWidth),"
                     "    page: document.contentType, js: await typeOf('js/app.js'), png: await typeOf('img/dot.png'),"
                     "    missing: String(missing.status)};"
                     "  fetch('" +
                         report +
                         "?' + new URLSearchParams(seen), {mode: 'no-cors'});"
                         "});</script></body></html>");
    app.set_document("web/js/app.js", "window.scriptRan = true;");
    // The shipped icon is a real PNG, so naturalWidth turns nonzero only when the image was
    // actually served and decoded.
    app.set_document("web/img/dot.png", vanu::test::read_file(std::string(VANU_SOURCE_DIR) + "/config/icons/icon.png"));
    app.start();
    // On a timeout the program's stderr is printed with the failure.
    ASSERT_TRUE(server.wait_for("/report")) << app.stderr_text();
    auto seen = server.requests_for("/report").front();
    EXPECT_EQ(seen.param("href"), "vanu-app://localhost/index.html");
    EXPECT_EQ(seen.param("script"), "true");
    EXPECT_NE(seen.param("image"), "0") << "the image loaded";
    EXPECT_EQ(seen.param("page"), "text/html");
    EXPECT_EQ(seen.param("js"), "text/javascript");
    EXPECT_EQ(seen.param("png"), "image/png");
    // /nope.js is not in the folder, so it must answer 404.
    EXPECT_EQ(seen.param("missing"), "404");
}

TEST(LocalPages, ABuildWithoutPagesSaysSo) {
    HttpServer server;
    AppProcess app(test_config("index.html", {{"url_type", "local"}}));
    // "./not-there" is never created, so the build has no pages to serve.
    app.set_document("framework.json", framework_with_dist("./not-there"));
    // The fallback page has no report script of its own, so an injected script sends its body text
    // and address once the DOM is ready.
    app.set_runtime_members(
        {{"injected_script", "addEventListener('DOMContentLoaded', () => fetch('" + server.url("/seen") +
                                 "?' + new URLSearchParams({text: document.body.innerText, href: location.href}),"
                                 " {mode: 'no-cors'}));"}});
    app.start();
    ASSERT_TRUE(server.wait_for("/seen")) << app.stderr_text();
    auto seen = server.requests_for("/seen").front();
    EXPECT_EQ(seen.param("text"), "This build carries no app pages.");
    // The fallback text appears at the same address a real index.html would have.
    EXPECT_EQ(seen.param("href"), "vanu-app://localhost/index.html");
    // The window is shown even without pages.
    EXPECT_TRUE(app.wait_visible(6s));
}

}  // namespace
