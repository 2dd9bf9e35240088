// Capability documents: which permissions which web views get.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vanu::platform {

// A capability document: which permissions which web views get, for local content and for the
// remote address patterns.
struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> webviews;     // label globs
    std::vector<std::string> permissions;  // "allow-x", "shell:allow-open", "core:window:allow-y"...
    bool local = true;
    std::vector<std::string> remote_urls;  // remote address patterns
};

// Reads a capability document (JSON). Errors carry the JSON reader's text.
Result<Capability> parse_capability(std::string_view json_text);

}  // namespace vanu::platform
