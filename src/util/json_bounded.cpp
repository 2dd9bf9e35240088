/*
 * Bounds JSON nesting before any value is built. nesting_depth makes one flat, non-recursive pass
 * that counts brackets, and parse_bounded hands the text to nlohmann only when that count is
 * within max_depth. parse_bounded_or_discarded turns either failure into the library's discarded
 * value.
 */
#include "util/json_bounded.h"

#include <string>

namespace vanu::json {

std::size_t nesting_depth(std::string_view text, bool comments, std::size_t stop) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Skips a string so brackets inside it are not counted; a backslash skips the next
            // character, so "a\"[" stays one string.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
        } else if (comments && c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string_view::npos) break;
        } else if (comments && c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            if (i == std::string_view::npos) break;
            ++i;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            // Stops at the limit: with the default stop of 129, nesting 129 deep reports 129
            // without scanning the rest, which is enough for the caller's > max_depth test.
            if (deepest >= stop) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

Result<nlohmann::json> parse_bounded(std::string_view text, bool comments) {
    if (nesting_depth(text, comments) > max_depth)
        return fail("nested deeper than " + std::to_string(max_depth) + " levels");
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false, comments);
    if (value.is_discarded()) return fail("not valid JSON");
    return value;
}

nlohmann::json parse_bounded_or_discarded(std::string_view text, bool comments) {
    auto parsed = parse_bounded(text, comments);
    return parsed ? std::move(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
}

}  // namespace vanu::json
