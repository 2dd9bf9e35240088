// Test-only launcher: runs the application from documents read from a folder given as the only
// argument (vanu.json, framework.json, capabilities/vanu-capability.json, icons/icon.png), so tests
// can point the program at loopback servers on free ports. The shipped executable reads no files.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/startup/run.h"

namespace {
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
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
    });
}
