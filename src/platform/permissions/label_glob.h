// Label globs: which web views a capability names.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu::platform {

// A compiled label glob: "*" any run of characters, "?" one character, "[...]" a class ("!" or "^"
// negates, "a-z" ranges), "\" escapes the next character.
class GlobPattern {
public:
    static Result<GlobPattern> compile(std::string_view pattern);
    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace vanu::platform
