// The documents compiled into the shipped executable.
#include "app/startup/run.h"
#include "vanu_config_documents.h"

namespace vanu {

StartupDocuments embedded_documents() {
    return StartupDocuments{
        std::string(documents::vanu_json),
        std::string(documents::framework_json),
        std::string(documents::vanu_capability_json),
        std::string(documents::icon_png),
    };
}

void run() { run_app(embedded_documents()); }

}  // namespace vanu
