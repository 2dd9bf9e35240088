#include "app/startup/run.h"

#include <cstdio>
#include <cstdlib>

namespace vanu {

void run_app(const StartupDocuments&) {
    std::fputs("[Vanu] not built yet\n", stderr);
    std::exit(1);
}

}  // namespace vanu
