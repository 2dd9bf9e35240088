// Program start: reads the documents, builds the application and runs its event loop.
#pragma once

#include <string>

namespace vanu {

// The three documents the program starts from, plus the default window icon (PNG bytes).
struct StartupDocuments {
    std::string product_config;      // vanu.json
    std::string framework_config;    // framework.json
    std::string capability;          // capabilities/vanu-capability.json
    std::string icon_png;
};

// The embedded documents of this build.
StartupDocuments embedded_documents();

// Never returns: runs the embedded documents.
[[noreturn]] void run();

// Never returns: performs the start-up sequence with the given documents and runs the loop.
[[noreturn]] void run_app(const StartupDocuments& documents);

}  // namespace vanu
