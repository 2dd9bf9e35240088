// Fuzzes the declared record reader through the product configuration: any input must either
// read or fail with a text, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = vanu::VanuConfig::deserialize(text);
    if (config && !config->windows.empty()) (void)config->windows.front().serialize().dump();
    (void)vanu::json::read_document<nlohmann::json>(text);
    return 0;
}
