// action / browserAction: without a toolbar nothing shows these values; they are kept so that an
// extension reads back what it set.
#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// The value of a property for a tab: its own, else the one for every tab, else the default.
json value_for(const ActionValues& values, int tab, const json& fallback) {
    // Looks up the tab's own entry first, then the -1 entry stored when no tabId was given, then
    // falls back. For example, with by_tab {-1: "A", 7: "B"}, tab 7 gives "B", tab 3 gives "A",
    // and an empty map gives the fallback.
    auto it = values.by_tab.find(tab);
    if (it != values.by_tab.end()) return it->second;
    it = values.by_tab.find(-1);
    return it != values.by_tab.end() ? it->second : fallback;
}

}  // namespace

void handle_action(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    // Content scripts get no action API at all, whatever the method.
    if (call.sender.kind == SenderKind::ContentScript) {
        reply.reject(not_supported(call));
        return;
    }
    const std::string& method = call.method;
    const json& details = arg(call, 0);
    // Keyed by context id; operator[] creates the entry on first use, so every later call of this
    // extension shares one map of properties.
    auto& props = state.actions[context.unique_identifier()];
    const json& manifest = context.extension().manifest();
    // "action" wins over "browser_action"; when neither is an object, an empty object lets the
    // value/contains lookups below find nothing, so the built-in defaults apply.
    const json action = manifest.contains("action") && manifest["action"].is_object() ? manifest["action"]
                        : manifest.contains("browser_action") && manifest["browser_action"].is_object()
                            ? manifest["browser_action"]
                            : json::object();
    if (method == "enable" || method == "disable" || method == "isEnabled") {
        // For these three methods the first argument is the tab id itself, not a details object;
        // anything else means -1, every tab.
        const int tab = details.is_number_integer() ? details.get<int>() : -1;
        if (method == "isEnabled") {
            reply.resolve(value_for(props["enabled"], tab, true));
        } else {
            // A tab's own entry still outranks the -1 one, so disable() without a tab leaves
            // earlier per-tab enables in force for those tabs.
            props["enabled"].by_tab[tab] = method == "enable";
            reply.resolve();
        }
        return;
    }
    // Accepted and dropped: no icon is stored, and there is no getter for it.
    if (method == "setIcon") {
        reply.resolve();
        return;
    }
    struct Property {
        const char* setter;
        const char* getter;
        const char* key;
        json fallback;
    };
    // Values are stored under the setter's name, not the key, so the two properties sharing the
    // key "color" stay apart.
    const Property properties[] = {
        {"setBadgeText", "getBadgeText", "text", ""},
        {"setTitle", "getTitle", "title", action.value("default_title", context.extension().name())},
        {"setBadgeBackgroundColor", "getBadgeBackgroundColor", "color", json::array({0, 0, 0, 0})},
        {"setBadgeTextColor", "getBadgeTextColor", "color", json::array({255, 255, 255, 255})},
        {"setPopup", "getPopup", "popup",
         action.contains("default_popup") && action["default_popup"].is_string()
             ? json(context.url_for(action["default_popup"].get<std::string>()))
             : json("")},
    };
    // Here the tab comes from details.tabId; without it the value is read or written for every tab
    // (-1).
    const int tab = details.is_object() && details.contains("tabId") && details["tabId"].is_number_integer()
                        ? details["tabId"].get<int>()
                        : -1;
    for (const auto& property : properties) {
        if (method == property.getter) {
            reply.resolve(value_for(props[property.setter], tab, property.fallback));
            return;
        }
        if (method != property.setter) continue;
        if (!details.is_object() || !details.contains(property.key)) {
            reply.reject(std::string("The details must hold ") + property.key);
            return;
        }
        json value = details[property.key];
        // A relative popup path becomes an extension URL when set, so getPopup answers the URL; an
        // empty string is stored as is.
        if (std::string(property.key) == "popup" && value.is_string() && !value.get<std::string>().empty())
            value = context.url_for(value.get<std::string>());
        // Null removes this tab's entry, so the getter falls back to the -1 value or the default;
        // null without a tabId removes the every-tab value.
        if (value.is_null()) {
            props[property.setter].by_tab.erase(tab);
        } else {
            props[property.setter].by_tab[tab] = value;
        }
        reply.resolve();
        return;
    }
    // Reached only when no entry of the table matched the method as setter or getter.
    reply.reject(not_supported(call));
}

}  // namespace vanu::webext
