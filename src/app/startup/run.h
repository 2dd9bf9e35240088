// Program start: reads the documents, builds the application and runs its event loop.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vanu {

// The members of the product configuration that no document key carries: the build (or the test
// launcher) sets them. Applied over the parsed configuration before anything reads it.
struct RuntimeMembers {
    std::optional<std::string> injected_script;  // replaces the build's injected style sheet script
    std::optional<std::string> extensions_dir;   // absolute folder of unpacked extensions
    bool runtime_overrides = false;              // keeps the login item up to date
};

// The three documents the program starts from, plus the default window icon (PNG bytes).
struct StartupDocuments {
    std::string product_config;    // vanu.json
    std::string framework_config;  // framework.json
    std::string capability;        // capabilities/vanu-capability.json
    std::string icon_png;
    RuntimeMembers runtime_members;
    // The files of the framework configuration's frontendDist folder, by their path from that
    // folder with a leading "/" ("/index.html"): the pages of "local" windows. Empty when the build
    // has none.
    std::map<std::string, std::string> app_pages;
};

// The embedded documents of this build.
StartupDocuments embedded_documents();

// Never returns: runs the embedded documents.
[[noreturn]] void run();

// Never returns: performs the start-up sequence with the given documents and runs the loop.
[[noreturn]] void run_app(const StartupDocuments& documents);

}  // namespace vanu
