// Fuzzes the extension reader: the input is manifest.json, then after a NUL byte the default
// locale's messages.json. Any folder must read or be refused with a text, never crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "webext/extension.h"

namespace {

void write(const std::filesystem::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("vanu-fuzz-extension-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "_locales" / "en");
        return path;
    }();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\0');
    write(folder / "manifest.json", text.substr(0, split));
    write(folder / "_locales" / "en" / "messages.json",
          split == std::string_view::npos ? std::string_view() : text.substr(split + 1));

    auto extension = vanu::webext::Extension::read(folder.string());
    if (!extension) return 0;
    const auto& ext = **extension;
    (void)ext.message("name", {"one", "two"});
    (void)ext.message("@@extension_id");
    (void)ext.localize(ext.name() + " __MSG_description__ __MSG_name");
    (void)ext.is_web_accessible("a/b.js", "https://example.com/");
    return 0;
}
