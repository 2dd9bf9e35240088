// storage: the local, sync and session areas, and onChanged in every world of the extension.
#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// Serves the storage namespace, whose method names have the form "area.operation". The area is
// looked up with storage_area_named and the sender's context selects an ExtensionStorage from the
// state. Content scripts are kept out of the session area unless it has been opened to them. Each
// operation is then handed to ExtensionStorage. A successful set, remove or clear that changed
// something broadcasts storage.onChanged with [changes, area name] to the context.
constexpr const char* kNotAllowedHere = "Access to storage is not allowed from this context.";

}  // namespace

void handle_storage(ApiState& state, const ApiCall& call, const Reply& reply) {
    // For "sync.set", dot is 4, the area is "sync" and the operation is "set". With no dot,
    // substr(0, npos) is the whole method, and the npos test rejects it anyway.
    const auto dot = call.method.find('.');
    const auto area = storage_area_named(call.method.substr(0, dot));
    if (dot == std::string::npos || !area) {
        reply.reject(not_supported(call));
        return;
    }
    const std::string operation = call.method.substr(dot + 1);
    Context& context = *call.sender.context;
    ExtensionStorage& storage = state.storage_for(context);
    const bool content = call.sender.kind == SenderKind::ContentScript;
    // Until access is opened, every session operation from a content script is refused here,
    // including setAccessLevel.
    if (*area == StorageArea::session && content && !storage.session_open_to_content) {
        reply.reject(kNotAllowedHere);
        return;
    }
    if (operation == "setAccessLevel" && *area == StorageArea::session) {
        // A non-object argument or a missing accessLevel member gives null, which matches neither
        // level and falls through to the error.
        const json& level = arg(call, 0).is_object() ? arg(call, 0).value("accessLevel", json()) : json();
        if (content) {
            reply.reject(kNotAllowedHere);
        } else if (level == "TRUSTED_CONTEXTS" || level == "TRUSTED_AND_UNTRUSTED_CONTEXTS") {
            // TRUSTED_CONTEXTS sets the flag back to false, so extension pages can close the area
            // again.
            storage.session_open_to_content = level == "TRUSTED_AND_UNTRUSTED_CONTEXTS";
            reply.resolve();
        } else {
            reply.reject(
                "Error in invocation of storage.setAccessLevel(object accessOptions, optional function callback): "
                "Error at parameter 'accessOptions': Error at property 'accessLevel': Value must be one of "
                "TRUSTED_AND_UNTRUSTED_CONTEXTS, TRUSTED_CONTEXTS.");
        }
        return;
    }
    // Starts as an empty object and is overwritten by set, remove or clear below.
    Result<json> changes = json::object();
    if (operation == "get") {
        auto items = storage.get(*area, arg(call, 0));
        if (items) {
            reply.resolve(*items);
        } else {
            reply.reject(items.error());
        }
        return;
    }
    if (operation == "getBytesInUse") {
        auto size = storage.bytes_in_use(*area, arg(call, 0));
        if (size) {
            reply.resolve(*size);
        } else {
            reply.reject(size.error());
        }
        return;
    }
    if (operation == "set") {
        changes = storage.set(*area, arg(call, 0));
    } else if (operation == "remove") {
        changes = storage.remove(*area, arg(call, 0));
    } else if (operation == "clear") {
        changes = storage.clear(*area);
    } else {
        reply.reject(not_supported(call));
        return;
    }
    if (!changes) {
        reply.reject(changes.error());
        return;
    }
    reply.resolve();
    // A set of equal values or a remove of unstored keys yields no records and sends no event. The
    // final flag is false only for session changes while content scripts are shut out of that
    // area.
    if (!changes->empty())
        state.broadcast(context, "storage.onChanged", json::array({*changes, storage_area_name(*area)}),
                        *area != StorageArea::session || storage.session_open_to_content);
}

}  // namespace vanu::webext
