// Fuzzes an extension's storage file: any file must load (or be set aside with a line) and answer
// the storage calls, never crash; deep nesting must be refused before any recursive copy.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "webext/api/storage_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vanu-fuzz-storage-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    using vanu::webext::StorageArea;
    vanu::webext::ExtensionStorage storage("fuzz", file.string());
    for (StorageArea area : {StorageArea::local, StorageArea::sync}) {
        auto all = storage.get(area, nullptr);
        (void)storage.bytes_in_use(area, nullptr);
        if (all && all->is_object() && !all->empty()) (void)storage.remove(area, all->begin().key());
    }
    return 0;
}
