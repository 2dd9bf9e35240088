// storage: the local, sync and session areas, and onChanged in every world of the extension.
#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

void handle_storage(ApiState& state, const ApiCall& call, const Reply& reply) {
    const auto dot = call.method.find('.');
    const auto area = storage_area_named(call.method.substr(0, dot));
    if (dot == std::string::npos || !area) {
        reply.reject(not_supported(call));
        return;
    }
    const std::string operation = call.method.substr(dot + 1);
    Context& context = *call.sender.context;
    ExtensionStorage& storage = state.storage_for(context);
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
    if (!changes->empty())
        state.broadcast(context, "storage.onChanged", json::array({*changes, storage_area_name(*area)}), true);
}

}  // namespace vanu::webext
