// The documents compiled into the shipped executable.
#include "app/startup/run.h"
#include "vanu_app_pages.h"
#include "vanu_config_documents.h"

namespace vanu {

namespace {
std::map<std::string, std::string> embedded_app_pages() {
    std::map<std::string, std::string> pages;
    for (const auto& [path, content] : app_pages::files()) pages.emplace(std::string(path), std::string(content));
    return pages;
}

// The shipped build sets only the extensions folder, and only when configured with one.
RuntimeMembers build_runtime_members() {
    RuntimeMembers members;
#ifdef VANU_EXTENSIONS_DIR
    if (*VANU_EXTENSIONS_DIR) members.extensions_dir = VANU_EXTENSIONS_DIR;
#endif
    return members;
}
}  // namespace

StartupDocuments embedded_documents() {
    return StartupDocuments{
        std::string(documents::vanu_json),
        std::string(documents::framework_json),
        std::string(documents::vanu_capability_json),
        std::string(documents::icon_png),
        build_runtime_members(),
        embedded_app_pages(),
    };
}

void run() { run_app(embedded_documents()); }

}  // namespace vanu
