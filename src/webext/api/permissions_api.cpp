// permissions: what the extension holds, and requests answered by the application's delegate.
#include <algorithm>
#include <set>
#include <utility>

#include "webext/api/api_state.h"
#include "webext/match_pattern.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// Holds a request's permission names, which the set de-duplicates, and its origin patterns already
// parsed.
struct Asked {
    std::set<std::string> permissions;
    std::vector<MatchPattern> origins;
};

// The whole request fails on its first malformed entry, and an absent list counts as empty.
// Example: {"origins":["bad"]} fails with the refused pattern text in the message.
Result<Asked> asked_of(const json& value) {
    Asked out;
    if (!value.is_object()) return fail("The permissions must be an object");
    if (value.contains("permissions")) {
        if (!value["permissions"].is_array()) return fail("permissions must be a list");
        for (const auto& p : value["permissions"]) {
            if (!p.is_string()) return fail("permissions must be a list of names");
            out.permissions.insert(p.get<std::string>());
        }
    }
    if (value.contains("origins")) {
        if (!value["origins"].is_array()) return fail("origins must be a list");
        for (const auto& o : value["origins"]) {
            if (!o.is_string()) return fail("origins must be a list of patterns");
            auto pattern = MatchPattern::parse(o.get<std::string>());
            if (!pattern) return fail("Invalid value for origin pattern " + o.get<std::string>());
            out.origins.push_back(*pattern);
        }
    }
    return out;
}

// An origin counts as granted only when a held pattern, granted both by its listed status and by
// the status looked up for the parsed pattern, contains it.
bool origin_granted(const Context& context, const MatchPattern& wanted) {
    for (const auto& [text, status] : context.match_patterns()) {
        if (!is_granted(status)) continue;
        auto held = MatchPattern::parse(text);
        if (held && held->contains(wanted) && is_granted(context.permission_status(*held))) return true;
    }
    return false;
}

// Browsers pass on only what the manifest lists, as optional or already required.
bool listed_in_manifest(const Extension& extension, const Asked& asked) {
    // Names match exactly.
    auto listed = [](const auto& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const auto& p : asked.permissions)
        if (!listed(extension.requested_permissions(), p) && !listed(extension.optional_permissions(), p)) return false;
    for (const auto& o : asked.origins) {
        bool covered = false;
        // An origin is covered when any required or optional pattern of the manifest contains it.
        for (const auto* list : {&extension.all_requested_match_patterns(), &extension.optional_match_patterns()})
            for (const auto& pattern : *list) covered = covered || pattern.contains(o);
        if (!covered) return false;
    }
    return true;
}

// An empty request holds trivially and gives true.
bool holds(const Context& context, const Asked& asked) {
    for (const auto& p : asked.permissions)
        if (!context.has_permission(p)) return false;
    for (const auto& o : asked.origins)
        if (!origin_granted(context, o)) return false;
    return true;
}

}  // namespace

void handle_permissions(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    const std::string& method = call.method;
    if (call.sender.kind == SenderKind::ContentScript) {
        reply.reject(not_supported(call));
        return;
    }
    if (method == "getAll") {
        json permissions = json::array(), origins = json::array();
        // A name is reported only when its listed status and has_permission both agree.
        for (const auto& [name, status] : context.permissions())
            if (is_granted(status) && context.has_permission(name)) permissions.push_back(name);
        for (const auto& [text, status] : context.match_patterns()) {
            auto pattern = MatchPattern::parse(text);
            // Origins are reported by their stored text, and an unparseable entry is skipped.
            if (is_granted(status) && pattern && origin_granted(context, *pattern)) origins.push_back(text);
        }
        reply.resolve({{"permissions", permissions}, {"origins", origins}});
        return;
    }
    if (method != "contains" && method != "request") {
        reply.reject(not_supported(call));
        return;
    }
    // contains and request share this parsing, so a malformed argument rejects either one.
    auto asked = asked_of(arg(call, 0));
    if (!asked) {
        reply.reject(asked.error());
        return;
    }
    // contains answers from current grants alone, without a gesture or manifest check.
    if (method == "contains") {
        reply.resolve(holds(context, *asked));
        return;
    }
    // Only during a user gesture: input in the asking page, or the user invoking the extension.
    if (!has_recent_user_input(call.sender.web_view) && !invoked_by_user_recently(context)) {
        reply.reject("This function must be called during a user gesture");
        return;
    }
    if (!listed_in_manifest(context.extension(), *asked)) {
        reply.reject("Only permissions specified in the manifest may be requested.");
        return;
    }
    // What is already held resolves true without prompting, even when no delegate exists.
    ControllerDelegate* delegate = state.controller->delegate();
    if (holds(context, *asked)) {
        reply.resolve(true);
        return;
    }
    if (!delegate) {
        // With no delegate there is nobody to ask, so the request resolves false.
        reply.resolve(false);
        return;
    }
    std::set<std::string> pattern_texts;
    for (const auto& o : asked->origins) pattern_texts.insert(o.text());
    // The context pointer and a shared copy of the request are captured, so both stay alive for
    // the two prompts after this call returns.
    auto keep = call.sender.context;
    auto tab = call.sender.tab;
    auto wanted = std::make_shared<Asked>(std::move(*asked));
    // Permissions first, then origins; the extension hears true only when all were granted.
    delegate->prompt_for_permissions(
        context, wanted->permissions, tab,
        [keep, tab, wanted, pattern_texts, reply, delegate](const std::set<std::string>& granted, Expiry expiry) {
            // Only names that were asked for are recorded; any extra name the delegate returns is
            // ignored.
            for (const auto& p : granted)
                if (wanted->permissions.count(p))
                    keep->set_permission_status(p, PermissionStatus::GrantedExplicitly, expiry);
            auto finish = [keep, wanted, reply](const std::set<std::string>& origins, Expiry until) {
                for (const auto& o : wanted->origins)
                    if (origins.count(o.text()))
                        keep->set_permission_status(o, PermissionStatus::GrantedExplicitly, until);
                // The answer is recomputed with holds(), so it is true only when everything asked
                // for is now held.
                reply.resolve(holds(*keep, *wanted));
            };
            // When no origins were asked for, finishing happens without a second prompt.
            if (pattern_texts.empty()) {
                finish({}, std::nullopt);
            } else {
                delegate->prompt_for_match_patterns(*keep, pattern_texts, tab, finish);
            }
        });
}

}  // namespace vanu::webext
