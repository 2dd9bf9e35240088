// Attacks on the running program from hostile pages, frames, popups and local processes: each
// test drives the real program and shows the attempt is refused, while the use the page is
// allowed still works.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app_process.h"
#include "fake_dbus_services.h"
#include "http_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vanu::test::AppProcess;
using vanu::test::HttpRequest;
using vanu::test::HttpResponse;
using vanu::test::HttpServer;
using vanu::test::test_config;

void serve_reports(HttpServer& server) {
    server.route("/report", [](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "text/plain";
        return response;
    });
}

std::vector<std::string> reports(const HttpServer& server, const std::string& name) {
    std::vector<std::string> values;
    for (const HttpRequest& request : server.requests_for("/report"))
        if (request.param("name") == name) values.push_back(request.param("value"));
    return values;
}

const char kReportScript[] =
    "function report(name, value) {"
    "  return fetch('/report?name=' + name + '&value=' + encodeURIComponent(value));"
    "}";

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

bool has_control_or_bidi_mark(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return true;
        if (name.compare(i, 3, "\xE2\x80\xAE") == 0 || name.compare(i, 3, "\xE2\x80\x8F") == 0 ||
            name.compare(i, 3, "\xE2\x81\xA6") == 0)
            return true;
    }
    return false;
}

void activate(AppProcess& app) {
    vanu::test::run_command("xdotool windowactivate --sync " + app.visible_windows().front() + " 2>/dev/null");
}

// ---- names and texts -------------------------------------------------------------------------

TEST(HostilePages, DownloadNamesAndNotificationTextsLoseControlAndBidiCharacters) {
    vanu::test::FakeDbusServices desktop;
    HttpServer site;
    HttpServer other("127.0.0.2");
    serve_reports(site);
    auto file = [](const std::string& disposition) {
        return [disposition](const HttpRequest&) {
            HttpResponse response;
            response.content_type = "application/octet-stream";
            response.body = "MZ not really a program";
            if (!disposition.empty()) response.headers.push_back({"Content-Disposition", disposition});
            return response;
        };
    };
    other.route("/files/command.bin", file(""));
    // The engine's own download: a name with a right-to-left override and a line break.
    other.route("/files/engine.bin", file("attachment; filename*=UTF-8''engine%E2%80%AEfdp%0A.exe"));
    site.page("/", std::string("<!doctype html><body><script>") + kReportScript +
                       "addEventListener('load', async () => {"
                       "  new Notification('Bell\\x07 Esc\\x1b[31m Tab\\t!', {body: 'one\\ntwo\\r\\x07\\x1b[0m\\x00'});"
                       "  try {"
                       "    await window.__VANU_NATIVE__.core.invoke('download_file', {params: {url: '" +
                       other.url("/files/command.bin") +
                       "', filename: 'command\\n\\u202Efdp.exe'}});"
                       "    report('command', 'saved');"
                       "  } catch (e) { report('command', 'failed ' + e); }"
                       "  const frame = document.createElement('iframe');"
                       "  frame.src = '" + other.url("/files/engine.bin") + "';"
                       "  document.body.append(frame);"
                       "});</script></body>");
    AppProcess app(test_config(site.url("/"), {}, {{"download_dir", "~/dl"}}));
    app.start();

    const std::string folder = app.home() + "/dl";
    ASSERT_TRUE(vanu::test::wait_until([&] { return files_in(folder).size() >= 2 && !reports(site, "command").empty(); }, 20s))
        << app.stderr_text();
    EXPECT_EQ(reports(site, "command"), std::vector<std::string>{"saved"});
    ASSERT_TRUE(vanu::test::wait_until([&] { return other.count("/files/engine.bin") >= 1; }, 5s));
    for (const std::string& name : files_in(folder)) EXPECT_FALSE(has_control_or_bidi_mark(name)) << name;
    EXPECT_TRUE(vanu::test::file_exists(folder + "/commandfdp.exe"));

    ASSERT_TRUE(desktop.wait_until([&] { return !desktop.notify_calls().empty(); }, 10s));
    const vanu::test::NotifyCall call = desktop.notify_calls().front();
    EXPECT_EQ(call.summary, "Bell Esc[31m Tab!");
    EXPECT_EQ(call.body, "one\ntwo[0m");
}

// ---- passkeys on an address host ---------------------------------------------------------

TEST(HostilePages, APageOnAnAddressCannotScopePasskeysToAPartOfIt) {
    HttpServer site;
    serve_reports(site);
    site.page("/", std::string("<!doctype html><body><script>") + kReportScript + R"(
      const user = {id: new Uint8Array([1, 2, 3]), name: 'u', displayName: 'U'};
      const params = [{type: 'public-key', alg: -7}];
      const outcome = (promise) => promise.then(() => 'made', (e) => e && e.name);
      addEventListener('load', async () => {
        // A prompt needs the window in front: wait until the test has brought it there.
        while (await (await fetch('/go')).text() !== 'yes') await new Promise((r) => setTimeout(r, 50));
        report('available', String(await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable()));
        for (const id of ['0.0.1', '0.1', '1']) {
          report('create ' + id, await outcome(navigator.credentials.create({publicKey: {
            challenge: new Uint8Array(16), rp: {id, name: 'x'}, user, pubKeyCredParams: params}})));
          report('get ' + id, await outcome(navigator.credentials.get({publicKey: {
            challenge: new Uint8Array(16), rpId: id}})));
        }
        report('done', '1');
      });
    </script></body>)");
    std::atomic<bool> go{false};
    site.route("/go", [&](const HttpRequest&) {
        HttpResponse response;
        response.content_type = "text/plain";
        response.body = go ? "yes" : "no";
        return response;
    });
    AppProcess app(test_config(site.url("/")));
    app.start();
    ASSERT_TRUE(app.wait_visible(10s));
    activate(app);
    go = true;
    ASSERT_TRUE(vanu::test::wait_until([&] { return !reports(site, "done").empty(); }, 10s));
    EXPECT_EQ(reports(site, "available"), std::vector<std::string>{"true"}) << "the authenticator is there";
    for (const char* id : {"0.0.1", "0.1", "1"}) {
        EXPECT_EQ(reports(site, std::string("create ") + id), std::vector<std::string>{"SecurityError"}) << id;
        EXPECT_EQ(reports(site, std::string("get ") + id), std::vector<std::string>{"SecurityError"}) << id;
    }
}

}  // namespace
