// The API shim as the worlds get it: the shim, then the namespaces kept in files of their own, each
// of which adds itself to the table the shim reads when it builds the namespaces (on first use).
#include <string_view>

#include "vanu_webext_scripts.h"
#include "webext/api/api_state.h"

namespace vanu::webext {

std::string api_shim_source() {
    namespace scripts = vanu::webext_scripts;
    std::string source(scripts::api_shim_js);
    for (std::string_view part :
         {scripts::alarms_js, scripts::cookies_js, scripts::tab_view_js, scripts::tab_zoom_js, scripts::commands_js,
          scripts::menus_js, scripts::notifications_js, scripts::net_rules_js, scripts::registered_scripts_js,
          scripts::web_navigation_js, scripts::browser_names_js, scripts::signatures_js})
        source.append("\n").append(part);
    return source;
}

}  // namespace vanu::webext
