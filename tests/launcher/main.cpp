// Test-only launcher: runs the application from documents read from a folder given as the only
// argument (vanu.json, framework.json, capabilities/vanu-capability.json, icons/icon.png), so tests
// can point the program at loopback servers on free ports. An optional runtime-members.json there
// sets the configuration members that no document key carries ("injected_script",
// "extensions_dir", "runtime_overrides"). The files of framework.json's build.frontendDist folder,
// resolved against the configuration folder as the build resolves it, fill the same table of app
// pages the shipped build compiles in. The shipped executable reads no files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/startup/run.h"

namespace {
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

vanu::RuntimeMembers read_runtime_members(const std::string& path) {
    vanu::RuntimeMembers members;
    std::ifstream in(path, std::ios::binary);
    if (!in) return members;
    auto json = nlohmann::json::parse(in);
    if (json.contains("injected_script")) members.injected_script = json["injected_script"].get<std::string>();
    if (json.contains("extensions_dir")) members.extensions_dir = json["extensions_dir"].get<std::string>();
    members.runtime_overrides = json.value("runtime_overrides", false);
    return members;
}
// The app pages: every file under the frontendDist folder, by its path from there with a leading "/".
std::map<std::string, std::string> read_app_pages(const std::string& dir, const std::string& framework_json) {
    std::map<std::string, std::string> pages;
    auto framework = nlohmann::json::parse(framework_json, nullptr, false);
    if (!framework.is_object() || !framework.contains("build") || !framework["build"].is_object()) return pages;
    auto dist = framework["build"].find("frontendDist");
    if (dist == framework["build"].end() || !dist->is_string()) return pages;
    namespace fs = std::filesystem;
    const fs::path root = fs::path(dir) / dist->get<std::string>();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return pages;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        if (!entry.is_regular_file()) continue;
        pages.emplace("/" + fs::relative(entry.path(), root).generic_string(), read_file(entry.path().string()));
    }
    return pages;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CONFIG_DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::string framework = read_file(dir + "/framework.json");
    auto pages = read_app_pages(dir, framework);
    vanu::run_app(vanu::StartupDocuments{
        read_file(dir + "/vanu.json"),
        framework,
        read_file(dir + "/capabilities/vanu-capability.json"),
        read_file(dir + "/icons/icon.png"),
        read_runtime_members(dir + "/runtime-members.json"),
        std::move(pages),
    });
}
