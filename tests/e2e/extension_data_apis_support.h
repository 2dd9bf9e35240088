// What the tests of the data namespaces (alarms, cookies, tab zoom and capture, language,
// notifications, network rules) share: their fixture extensions read from tests/fixtures.
#pragma once

#include <filesystem>
#include <string>

#include "app_process.h"
#include "extension_api_support.h"

namespace ext_api_test {

// The files of tests/fixtures/extensions/<name>, by path inside it.
inline Files fixture_extension(const std::string& name) {
    const std::filesystem::path root = std::filesystem::path(VANU_SOURCE_DIR) / "tests/fixtures/extensions" / name;
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] =
                vanu::test::read_file(entry.path().string());
    return files;
}

}  // namespace ext_api_test
