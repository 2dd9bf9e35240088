// Fuzzes the saved window state: any file must read (what is malformed ignored) and be written back,
// never crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/window/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vanu-fuzz-window-state-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    vanu::platform::WindowStatePlugin plugin(file, vanu::platform::kWindowStateAll, {});
    (void)plugin.save(vanu::platform::kWindowStateAll);
    return 0;
}
