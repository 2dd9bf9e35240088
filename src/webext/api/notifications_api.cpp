// notifications: shown through the desktop's notification server, as the program's own are, with
// buttons as the server's actions, pictures as files it can read, and priority as its urgency.
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <utility>

#include "util/atomic_file.h"
#include "util/diagnose.h"
#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// The server's identifier of an extension notification: "ext|<host label>|<id>"; its pages' web
// notifications have "extweb|" in front.
std::string identifier_of(const Context& context, const std::string& id, const char* kind = "ext|") {
    return kind + context.host_label() + "|" + id;
}

// The extension and notification an identifier names.
std::shared_ptr<Context> owner_of(ApiState& state, const std::string& identifier, std::string& id) {
    // Only "ext|" identifiers are split here. "extweb|" ones fail this test, so a page's
    // notification never reaches an extension's events through this path.
    if (identifier.rfind("ext|", 0) != 0) return nullptr;
    // Example: "ext|abc|n|1" finds the bar at 7, giving host label "abc" and id "n|1".
    const auto bar = identifier.find('|', 4);
    if (bar == std::string::npos) return nullptr;
    id = identifier.substr(bar + 1);
    // The context is whatever the controller finds for the label, possibly null; every caller
    // checks it before broadcasting.
    return state.controller->context_for_host(identifier.substr(4, bar - 4));
}

// Tells the page that made a web notification what became of it; false when the identifier is
// not one of theirs.
bool tell_page(ApiState& state, const std::string& identifier, const char* what) {
    auto web = state.web_notifications.find(identifier);
    if (web == state.web_notifications.end()) return false;
    // A copy is taken before the erase below, because the page and id are still needed for the
    // delivery after the map entry is gone.
    const ApiState::WebNotification told = web->second;
    // Only a close ends the entry. A click leaves it in place, so a later close still reaches the
    // page.
    if (std::string_view(what) == "close") state.web_notifications.erase(web);
    deliver(told.page, "notifications.webEvent", json::array({told.id, what}));
    return true;
}

// The id is removed from both the ordered list of shown ids and the kept options. Afterwards an
// update of it resolves false and getAll leaves it out.
void forget(ApiState& state, const Context& context, const std::string& id) {
    // operator[] creates empty entries for a context that has none yet.
    auto& shown = state.notification_ids[context.unique_identifier()];
    shown.erase(std::remove(shown.begin(), shown.end(), id), shown.end());
    state.notification_options[context.unique_identifier()].erase(id);
}

// Connects on first use and tries only once. After a failed connection the error is reported once
// and every later call gets null without retrying.
platform::NotificationCenter* center(ApiState& state) {
    if (!state.notifications_tried) {
        state.notifications_tried = true;
        // The handlers hold a weak pointer, so they never keep ApiState alive and do nothing once
        // it is gone. If ApiState is not owned by a shared_ptr, weak_from_this is empty and every
        // handler returns at once.
        std::weak_ptr<ApiState> weak = state.weak_from_this();
        auto connected = platform::NotificationCenter::connect(
            state.environment.notification_sender, [weak](const std::string& identifier) {
                auto alive = weak.lock();
                // A page's notification is answered to its page first. Only an identifier that is
                // not one of those is treated as an extension's own.
                if (!alive || tell_page(*alive, identifier, "click")) return;
                std::string id;
                auto context = owner_of(*alive, identifier, id);
                if (context) alive->broadcast(*context, "notifications.onClicked", json::array({id}), false);
            });
        if (connected) {
            state.notifications = std::move(*connected);
            state.notifications->set_action_handler([weak](const std::string& identifier, const std::string& action) {
                auto alive = weak.lock();
                std::string id;
                auto context = alive ? owner_of(*alive, identifier, id) : nullptr;
                // The action keys are the ones show() makes, "button-0" and "button-1". Any action
                // not starting with "button-" is ignored.
                if (!context || action.rfind("button-", 0) != 0) return;
                // "button-1" gives buttonIndex 1, and every other "button-" key gives 0.
                const int index = action == "button-1" ? 1 : 0;
                alive->broadcast(*context, "notifications.onButtonClicked", json::array({id, index}), false);
            });
            state.notifications->set_closed_handler([weak](const std::string& identifier, std::uint32_t reason) {
                auto alive = weak.lock();
                // For a page's notification, tell_page both erases its entry and tells the page;
                // nothing is broadcast to the extension.
                if (!alive || tell_page(*alive, identifier, "close")) return;
                std::string id;
                auto context = owner_of(*alive, identifier, id);
                if (!context) return;
                // The id is forgotten before the broadcast, so a listener that calls getAll no
                // longer sees it.
                forget(*alive, *context, id);
                // byUser is true only for close reason 2, which the desktop notifications
                // specification gives to a dismissal by the user.
                alive->broadcast(*context, "notifications.onClosed", json::array({id, reason == 2}), false);
            });
        } else {
            // state.notifications stays null while notifications_tried stays true, so creating or
            // updating a notification is rejected from then on.
            diagnose("Extension notifications cannot be shown: " + connected.error());
        }
    }
    return state.notifications.get();
}

// A picture the server can read: a file of the extension, or a data: address written to a file of
// our own. Empty for anything else (the server cannot load addresses).
std::string picture_file(const Context& context, const std::string& id, const std::string& url) {
    if (url.empty()) return {};
    if (url.rfind("data:", 0) == 0) {
        const auto comma = url.find(',');
        if (comma == std::string::npos) return {};
        // head is the text between "data:" and the comma, for example "image/png;base64".
        const std::string head = url.substr(5, comma - 5);
        std::string bytes;
        // Only a head ending in ";base64" is base64-decoded; any other payload is percent-decoded.
        if (head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0) {
            gsize size = 0;
            guchar* decoded = g_base64_decode(url.c_str() + comma + 1, &size);
            bytes.assign(reinterpret_cast<const char*>(decoded), size);
            g_free(decoded);
        } else {
            gchar* unescaped = g_uri_unescape_string(url.c_str() + comma + 1, nullptr);
            // If unescaping fails and returns null, bytes stays empty and no file is written.
            if (unescaped) bytes = unescaped;
            g_free(unescaped);
        }
        // An empty decoding gives no picture rather than an empty file.
        if (bytes.empty()) return {};
        const std::string folder = std::string(g_get_user_runtime_dir()) + "/vanu-extension-pictures";
        if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
        // The file name is the SHA-256 hex of "<host label>|<picture key>", so each notification
        // of each extension has one file, overwritten each time it is shown again.
        gchar* name = g_compute_checksum_for_string(G_CHECKSUM_SHA256, (context.host_label() + "|" + id).c_str(), -1);
        std::string file = folder + "/" + name;
        g_free(name);
        // The write is atomic, so the server never reads a half-written picture.
        if (!write_file_atomically(file, bytes)) return {};
        return file;
    }
    std::string path = url;
    const std::string& base = context.base_url();
    // A full address inside the extension is cut to its path relative to the extension's base.
    if (path.rfind(base, 0) == 0) {
        path = path.substr(base.size());
    } else if (path.find("://") != std::string::npos || path.rfind("blob:", 0) == 0) {
        return {};
    }
    // The query and fragment are dropped: "icon.png?v=2#x" becomes "icon.png".
    path = path.substr(0, path.find_first_of("?#"));
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    // Any "..", even inside a name such as "a..png", is refused, so the path cannot climb out of
    // the folder.
    if (path.empty() || path.find("..") != std::string::npos) return {};
    const std::string file = context.extension().folder() + "/" + path;
    // Only an existing regular file is returned.
    return g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR) ? file : std::string();
}

// A missing key or a value that is not a string gives "".
std::string text_of(const json& options, const char* key) {
    return options.contains(key) && options[key].is_string() ? options[key].get<std::string>() : "";
}

// The browsers' refusals of options that do not fit their type; empty when they fit.
std::string check(const json& options) {
    const std::string type = text_of(options, "type");
    if (type != "basic" && type != "image" && type != "list" && type != "progress")
        return "Invalid value for argument 2. Property 'type': Value must be one of basic, image, list, progress.";
    // A null member counts as absent for this check and the two below.
    if (options.contains("imageUrl") && !options["imageUrl"].is_null() && type != "image")
        return "Image resource provided for notification type != image";
    if (options.contains("items") && !options["items"].is_null() && type != "list")
        return "List items provided for notification type != list";
    if (options.contains("progress") && !options["progress"].is_null()) {
        if (type != "progress") return "Progress value provided for notification type != progress";
        // Progress must be an integer from 0 to 100 inclusive: 100 passes, while 101 or 2.5 is
        // refused.
        if (!options["progress"].is_number_integer() || options["progress"].get<int>() < 0 ||
            options["progress"].get<int>() > 100)
            return "The progress value should range from 0 to 100";
    }
    return {};
}

void show(platform::NotificationCenter& server, const Context& context, const std::string& id, const json& options,
          const char* kind = "ext|") {
    const std::string type = text_of(options, "type");
    std::string body = text_of(options, "message");
    // List items and progress in the body: servers show no widgets of their own for them.
    if (type == "list" && options.contains("items") && options["items"].is_array()) {
        // Each object item adds a line "title: message"; items [{title:"A",message:"1"}] append
        // "\nA: 1". Items that are not objects are skipped.
        for (const auto& item : options["items"])
            if (item.is_object()) body += "\n" + text_of(item, "title") + ": " + text_of(item, "message");
    }
    if (type == "progress" && options.contains("progress") && options["progress"].is_number_integer())
        body += "\n" + std::to_string(options["progress"].get<int>()) + "%";
    const std::string context_message = text_of(options, "contextMessage");
    if (!context_message.empty()) body += "\n" + context_message;

    platform::NotificationExtras extras;
    if (options.contains("buttons") && options["buttons"].is_array()) {
        int index = 0;
        for (const auto& button : options["buttons"]) {
            if (index == 2) break;  // browsers show two at most
            // A button that is not an object gets no action but still uses up its index, so the
            // next button keeps its position's key.
            if (button.is_object())
                extras.actions.emplace_back("button-" + std::to_string(index), text_of(button, "title"));
            ++index;
        }
    }
    // Priority is clamped to -2..2, and defaults to 0 when it is absent or not an integer.
    const int priority = options.contains("priority") && options["priority"].is_number_integer()
                             ? std::clamp(options["priority"].get<int>(), -2, 2)
                             : 0;
    const bool sticky = options.value("requireInteraction", false);
    // Priority 2 gives urgency 2, priority 0 or 1 gives 1, and -1 or -2 gives 0.
    extras.urgency = priority >= 2 ? 2 : priority < 0 ? 0 : 1;
    // requireInteraction raises low urgency to 1 and sets timeout 0, which desktop notification
    // servers take as never expiring.
    if (sticky) {
        extras.urgency = std::max(extras.urgency, 1);
        extras.timeout_ms = 0;
    }
    // The picture key carries the kind, so an extension notification and a page notification with
    // the same id get different files.
    const std::string picture = kind + id;
    // An image notification uses imageUrl, and the line below falls back to iconUrl when that
    // gives no file.
    extras.image_path = picture_file(context, picture, text_of(options, type == "image" ? "imageUrl" : "iconUrl"));
    if (extras.image_path.empty() && type == "image")
        extras.image_path = picture_file(context, picture, text_of(options, "iconUrl"));
    // The identifier has the form that owner_of and tell_page take apart again when the server
    // reports back.
    server.deliver(identifier_of(context, id, kind), text_of(options, "title"), body, extras);
}

// `new Notification(title, options)` of an extension page, and its close(): shown as the
// namespace shows its own, a tag naming one notification of the extension, as browsers keep one per
// tag and origin.
void handle_web_notification(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    // page_id is the page's id for its Notification object; it is echoed back in every webEvent.
    const std::string page_id = arg(call, 0).is_string() ? arg(call, 0).get<std::string>() : "";
    // The call is refused without the extension's "notifications" permission, and also when the
    // page id is missing.
    if (!context.has_permission("notifications") || page_id.empty()) {
        reply.reject("No notification permission has been granted for this origin.");
        return;
    }
    // closeWeb removes the first entry with this page id from the same view and world and
    // withdraws it. It resolves true even when nothing matched.
    if (call.method == "closeWeb") {
        for (auto it = state.web_notifications.begin(); it != state.web_notifications.end(); ++it) {
            if (it->second.id != page_id || !it->second.page.is(call.sender.web_view, call.sender.world)) continue;
            const std::string identifier = it->first;
            state.web_notifications.erase(it);
            if (state.notifications) state.notifications->withdraw(identifier);
            // The loop stops here because the erase has invalidated the iterator.
            break;
        }
        reply.resolve(true);
        return;
    }
    // Only title, message, iconUrl and requireInteraction are carried over, and the type is always
    // basic.
    const json& given = arg(call, 1).is_object() ? arg(call, 1) : json::object();
    json options = json::object();
    options["type"] = "basic";
    for (const char* key : {"title", "message", "iconUrl"}) options[key] = text_of(given, key);
    options["requireInteraction"] = given.value("requireInteraction", false) == true;
    const std::string tag = text_of(given, "tag");
    platform::NotificationCenter* server = center(state);
    if (!server) {
        reply.reject("No notification service is available");
        return;
    }
    // Example: tag "t" gives id "tag|t", so a later tagged notification from any page of the
    // extension takes over the same identifier and entry. An untagged one uses "page|<page_id>".
    const std::string id = tag.empty() ? "page|" + page_id : "tag|" + tag;
    // To the view's top document, which hands it on to the extension's frames below it.
    state.web_notifications[identifier_of(context, id, "extweb|")] = {endpoint_of(call.sender), page_id};
    show(*server, context, id, options, "extweb|");
    reply.resolve(true);
}

}  // namespace

void handle_notifications(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    const std::string& method = call.method;
    // Content scripts are refused every method of this namespace.
    if (call.sender.kind == SenderKind::ContentScript) {
        reply.reject(not_supported(call));
        return;
    }
    // Both per-extension containers are created empty on first use.
    auto& shown = state.notification_ids[context.unique_identifier()];
    auto& kept = state.notification_options[context.unique_identifier()];
    if (method == "create" || method == "update") {
        // For create the id may be empty; a generated one is assigned after the options pass their
        // checks.
        std::string id = arg(call, 0).is_string() ? arg(call, 0).get<std::string>() : "";
        const json& given = arg(call, 1).is_object() ? arg(call, 1) : json::object();
        // A create with a known id shows it again and replaces its options without listing the id
        // twice.
        const bool known = std::find(shown.begin(), shown.end(), id) != shown.end();
        // An update of an unknown id resolves false instead of rejecting.
        if (method == "update" && !known) {
            reply.resolve(false);
            return;
        }
        json options = given;
        if (method == "create") {
            // A create needs all four members as strings, even where the type would not use them.
            for (const char* key : {"type", "iconUrl", "title", "message"}) {
                if (!options.contains(key) || !options[key].is_string()) {
                    reply.reject("Some of the required properties are missing: type, iconUrl, title and message.");
                    return;
                }
            }
        } else {
            // An update changes what it names and keeps the rest.
            options = kept[id];
            for (const auto& [key, value] : given.items()) options[key] = value;
        }
        // The merged options are checked, so an update that changes type to "basic" while a kept
        // imageUrl remains is refused.
        if (auto refused = check(options); !refused.empty()) {
            reply.reject(refused);
            return;
        }
        // Generated ids run "vanu-1", "vanu-2", … from one counter in ApiState. An update never
        // gets here with an empty id, because no empty id is ever stored.
        if (id.empty()) id = "vanu-" + std::to_string(++state.next_notification);
        // The server is looked up only after validation, so bad options are refused even when no
        // service exists.
        platform::NotificationCenter* server = center(state);
        if (!server) {
            reply.reject("No notification service is available");
            return;
        }
        show(*server, context, id, options);
        // shown keeps ids in creation order, and getAll walks that order.
        if (!known) shown.push_back(id);
        kept[id] = options;
        // A create resolves the id; an update resolves true.
        reply.resolve(method == "create" ? json(id) : json(true));
    } else if (method == "clear") {
        const std::string id = arg(call, 0).is_string() ? arg(call, 0).get<std::string>() : "";
        // Clearing an unknown id resolves false and broadcasts nothing.
        if (std::find(shown.begin(), shown.end(), id) == shown.end()) {
            reply.resolve(false);
            return;
        }
        forget(state, context, id);
        // The withdrawal is sent only when a connection exists.
        if (state.notifications) state.notifications->withdraw(identifier_of(context, id));
        reply.resolve(true);
        // The extension hears onClosed with byUser false, after its clear call has been answered.
        state.broadcast(context, "notifications.onClosed", json::array({id, false}), false);
    } else if (method == "getAll") {
        json all = json::object();
        // Only ids the server still reports as delivered are listed, each mapped to true.
        for (const auto& id : shown)
            if (state.notifications && state.notifications->is_delivered(identifier_of(context, id))) all[id] = true;
        reply.resolve(std::move(all));
    } else if (method == "showWeb" || method == "closeWeb") {
        handle_web_notification(state, call, reply);
    } else if (method == "getPermissionLevel") {
        // The level is always "granted", whatever permissions the extension holds.
        reply.resolve("granted");
    } else {
        reply.reject(not_supported(call));
    }
}

}  // namespace vanu::webext
