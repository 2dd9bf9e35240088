// Extensions with a settings page for the settings tests: copies of the fixture extension whose
// page does what a loopback server tells it and reports to that server what the host asked.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_process.h"
#include "http_server.h"

namespace settings_test {

using vanu::test::HttpRequest;
using vanu::test::HttpResponse;
using vanu::test::HttpServer;

class SettingsServer {
public:
    SettingsServer() {
        server_.route("/settings/control", [this](const HttpRequest& request) {
            HttpResponse response;
            response.content_type = "application/json";
            response.headers.emplace_back("Access-Control-Allow-Origin", "*");
            response.headers.emplace_back("Cache-Control", "no-store");
            std::lock_guard lock(mutex_);
            auto found = behaviour_.find(request.param("extension") + "/" + request.param("stage"));
            response.body = found == behaviour_.end() ? "{}" : found->second.dump();
            return response;
        });
        for (const char* what : {"load", "query", "snapshot", "restart"})
            server_.route(std::string("/settings/") + what, [](const HttpRequest&) { return HttpResponse{}; });
    }

    // What the page of `extension` holds in `stage` ("apply" or "watch"): {state, version, id,
    // snapshot}, or {"define": false} for a page without the global.
    void set(const std::string& extension, const std::string& stage, nlohmann::json behaviour) {
        std::lock_guard lock(mutex_);
        behaviour_[extension + "/" + stage] = std::move(behaviour);
    }
    // The usual answer of a page: "<state> 1 <id>" with a snapshot whose "id" is `id`.
    void answer(const std::string& extension, const std::string& stage, const std::string& state,
                const std::string& id) {
        set(extension, stage,
            {{"state", state},
             {"version", 1},
             {"id", id},
             {"snapshot", nlohmann::json{{"id", id}, {"theme", "dark"}}.dump()}});
    }

    // Reports of one kind ("load", "query", "snapshot", "restart") from the extension's page.
    std::vector<HttpRequest> reports(const std::string& what, const std::string& extension) const {
        std::vector<HttpRequest> found;
        for (const HttpRequest& r : server_.requests_for("/settings/" + what))
            if (r.param("extension") == extension) found.push_back(r);
        return found;
    }
    std::size_t count(const std::string& what, const std::string& extension) const {
        return reports(what, extension).size();
    }

    HttpServer& http() { return server_; }
    const HttpServer& http() const { return server_; }

    // A copy of the fixture extension named `id` in `root`, talking to this server;
    // `preset` becomes its "vanu-settings.json".
    std::string make_extension(const std::string& root, const std::string& id,
                               const std::optional<std::string>& preset = std::nullopt) const {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(root) / id;
        fs::create_directories(folder);
        const fs::path fixture = fs::path(VANU_SOURCE_DIR) / "tests/fixtures/extensions/settings";
        for (const auto& entry : fs::directory_iterator(fixture))
            fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
        vanu::test::write_file((folder / "fixture.js").string(),
                               "window.fixtureServer = " + nlohmann::json(server_.base_url()).dump() +
                                   ";\nwindow.fixtureExtension = " + nlohmann::json(id).dump() + ";\n");
        if (preset) vanu::test::write_file((folder / "vanu-settings.json").string(), *preset);
        return folder.string();
    }

private:
    HttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> behaviour_;
};

}  // namespace settings_test
