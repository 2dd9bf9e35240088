// Semantic versions (MAJOR.MINOR.PATCH with optional pre-release and build parts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vanu {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
    std::vector<std::string> build;        // dot-separated identifiers after "+"

    std::string text() const;
};

// Parses the text strictly: no leading "v", no missing parts, no leading zeros in numbers, no
// empty identifiers, only [0-9A-Za-z-] in identifiers.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace vanu
