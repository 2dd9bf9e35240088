// Fuzzes extension match patterns and include/exclude globs: the first line is a pattern (or glob),
// the rest a URL (or text). Anything must parse or be refused, and matching must end, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webext/match_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t line = text.find('\n');
    const std::string_view first = text.substr(0, line);
    const std::string_view rest = line == std::string_view::npos ? std::string_view() : text.substr(line + 1);

    (void)vanu::webext::glob_matches(first, rest);
    auto pattern = vanu::webext::MatchPattern::parse(first);
    if (!pattern) return 0;
    (void)pattern->matches_url(rest);
    (void)pattern->to_webkit_patterns();
    if (auto other = vanu::webext::MatchPattern::parse(rest)) {
        (void)pattern->contains(*other);
        (void)other->contains(*pattern);
    }
    return 0;
}
