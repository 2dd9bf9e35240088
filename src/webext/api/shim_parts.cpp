// The API shim as the worlds get it: the namespaces kept in files of their own first (each adds
// itself to the list the shim reads), then the shim.
#include <string_view>

#include "vanu_webext_scripts.h"
#include "webext/api/api_state.h"

namespace vanu::webext {

std::string api_shim_source() {
    namespace scripts = vanu::webext_scripts;
    std::string source;
    for (std::string_view part : {scripts::alarms_js, scripts::cookies_js, scripts::tab_view_js})
        source.append(part).append("\n");
    source.append(scripts::api_shim_js);
    return source;
}

}  // namespace vanu::webext
