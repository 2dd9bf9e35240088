// The unpacked browser extensions of the extensions folder, and what the menu shows of each.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vanu::extensions {

// One extension folder as the user sees it.
struct Installed {
    std::string id;                   // the folder's own name, as UTF-8
    std::string name;                 // the display name
    std::optional<std::string> page;  // popup or options page, relative to the folder
};

// The sub-folders that hold a regular "manifest.json", sorted by the bytes of their names. A
// folder that cannot be listed gives none. Read afresh at every call.
std::vector<std::string> unpacked(const std::string& folder);

// One record per folder of `unpacked` whose manifest is readable UTF-8 JSON, in the same order.
std::vector<Installed> installed(const std::string& folder);

// The folder name as UTF-8, each ill-formed byte sequence replaced by U+FFFD.
std::string extension_id_of(const std::string& path);

}  // namespace vanu::extensions
