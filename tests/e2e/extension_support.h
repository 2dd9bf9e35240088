// Extensions folders for the host's tests: copies of our fixture extensions, told where to report.
#pragma once

#include <filesystem>
#include <string>

#include "app_process.h"
#include "temp_dir.h"

namespace extension_test {

namespace fs = std::filesystem;

class ExtensionsFolder {
public:
    ExtensionsFolder() : dir_("vanu-extensions") {}

    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Copies the fixture `fixture` in as the sub-folder `id`; its pages report to `report_base`.
    void add(const std::string& fixture, const std::string& id, const std::string& report_base = "") {
        fs::copy(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/extensions/" + fixture, file(id),
                 fs::copy_options::recursive);
        vanu::test::write_file(file(id + "/report.js"), "var REPORT = \"" + report_base + "\";\n");
    }

    // A sub-folder holding `manifest` and nothing else.
    void add_manifest(const std::string& id, const std::string& manifest) {
        fs::create_directories(file(id));
        vanu::test::write_file(file(id + "/manifest.json"), manifest);
    }

private:
    vanu::test::TempDir dir_;
};

}  // namespace extension_test
