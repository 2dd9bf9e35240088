#include "app/window/top_navigation.h"

#include <nlohmann/json.hpp>

#include "platform/web/script_function.h"
#include "platform/window/menu_services.h"
#include "util/diagnose.h"
#include "vanu_scripts.h"

namespace vanu::top_navigation {

bool stays_in_app(const std::string& config_json, const std::string& address, const std::string& shown) {
    static const platform::ScriptFunction judge(scripts::top_navigation_js, "top_navigation.js");
    nlohmann::json config = nlohmann::json::parse(config_json, nullptr, false);
    if (!config.is_object()) config = nlohmann::json::object();
    const nlohmann::json arguments = {address, shown, config};
    auto answer = judge.call(arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // A policy that cannot answer keeps the window where it is.
    return answer && *answer == "true";
}

bool allow(const std::string& config_json, const platform::TopNavigation& navigation) {
    // A window's first document is the program's own choice (its start address, the address
    // restored from the last run, or a window request judged when it was asked for): the link
    // policy judges where pages go from there.
    if (navigation.shown.empty()) return true;
    if (stays_in_app(config_json, navigation.destination, navigation.shown)) return true;
    if (navigation.user_gesture) {
        if (auto opened = platform::open_url_externally(navigation.destination); !opened)
            diagnose("Failed to open " + navigation.destination + " in the browser: " + opened.error());
    } else {
        diagnose("Refused to show " + navigation.destination + " in the app window: it belongs in the browser");
    }
    return false;
}

}  // namespace vanu::top_navigation
