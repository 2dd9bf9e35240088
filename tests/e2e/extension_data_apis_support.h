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

// The data namespaces' tests drive a fixture extension from its background page, on tabs that
// calls name by their number.
class FixtureExtensionTest : public ExtensionApiTest {
protected:
    // Loads tests/fixtures/extensions/<fixture> as `id`, with all it asks for granted; its
    // background page, or null when it did not load.
    WebKitWebView* load_fixture(const std::string& id, const std::string& fixture) {
        auto context = load_extension(id, fixture_extension(fixture));
        return context ? context->background_web_view() : nullptr;
    }

    // The tab's number as a call's argument.
    std::string tab_arg(WebKitWebView* tab) { return std::to_string(tab_id(tab)); }
};

}  // namespace ext_api_test
