// Fuzzes the message a later launch sends the running copy: any bytes must decode or be refused,
// never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/desktop/launch_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vanu::platform::decode_launch_message(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
