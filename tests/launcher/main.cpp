// Test-only launcher: runs the application from documents read from a folder given as the only
// argument (vanu.json, framework.json, capabilities/vanu-capability.json, icons/icon.png), so tests
// can point the program at loopback servers on free ports. An optional runtime-members.json there
// sets the configuration members that no document key carries ("injected_script",
// "extensions_dir", "runtime_overrides"). The shipped executable reads no files.
#include <cstdio>
#include <fstream>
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
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CONFIG_DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    vanu::run_app(vanu::StartupDocuments{
        read_file(dir + "/vanu.json"),
        read_file(dir + "/framework.json"),
        read_file(dir + "/capabilities/vanu-capability.json"),
        read_file(dir + "/icons/icon.png"),
        read_runtime_members(dir + "/runtime-members.json"),
    });
}
