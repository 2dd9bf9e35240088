// Fuzzes what an extension world's script sends the engine, read as the bridge reads it: any text
// must read or be refused, never crash; deep nesting must be refused before the arguments are copied.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json_bounded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json message =
        vanu::json::parse_bounded_or_discarded(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message.is_object() || !message["t"].is_string() || !message["api"].is_string() ||
        !message["method"].is_string())
        return 0;
    nlohmann::json args = nlohmann::json::array();
    if (message["args"].is_array()) args = message["args"];
    (void)args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
