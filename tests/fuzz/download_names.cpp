// Fuzzes the download name rules with the names pages and servers give: any bytes must give a
// usable file name, one path component with no control character, never "." or "..".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/download/download_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vanu::download::download_filename_components(text);
    const std::string name = vanu::download::sanitize_download_filename(text);
    bool bad = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
    // A NUL stays: a name holding one is refused by the caller, not mended.
    for (unsigned char c : name) bad = bad || (c > 0 && c < 0x20) || c == 0x7F;
    if (bad) {
        std::fprintf(stderr, "name \"%s\" from \"%.*s\"\n", name.c_str(), static_cast<int>(text.size()), text.data());
        std::abort();
    }
    return 0;
}
