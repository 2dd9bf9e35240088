/*
 * Validates label glob text once in compile and matches names against it in matches. compile
 * checks only the escapes and the brackets and then keeps the raw text. glob_match interprets that
 * text on every call, with one saved star position for backtracking.
 */
#include "platform/permissions/label_glob.h"

#include <cstddef>

namespace vanu::platform {
namespace {

struct ClassRange {
    unsigned char low;
    unsigned char high;
};

// Matches `text` against the glob at `pattern`; both already validated by compile().
bool glob_match(std::string_view pattern, std::string_view text) {
    // star_p is the pattern index just after the most recent '*', and star_t is the text index
    // that star currently stops at.
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    auto match_one = [&](std::size_t& pi, char c) -> bool {
        char pc = pattern[pi];
        if (pc == '?') {
            ++pi;
            return true;
        }
        if (pc == '\\') {
            // compile rejects a trailing backslash, so pi + 1 is always inside the pattern.
            bool ok = pattern[pi + 1] == c;
            pi += 2;
            return ok;
        }
        if (pc == '[') {
            std::size_t i = pi + 1;
            bool negate = false;
            if (pattern[i] == '!' || pattern[i] == '^') {
                negate = true;
                ++i;
            }
            bool hit = false;
            bool first = true;
            // Because of `first`, a ']' right after '[' or after the negation mark is a member,
            // not the end. For example "[]a]" holds ']' and 'a'.
            while (first || pattern[i] != ']') {
                first = false;
                unsigned char low = static_cast<unsigned char>(pattern[i]);
                if (low == '\\') low = static_cast<unsigned char>(pattern[++i]);
                unsigned char high = low;
                // A '-' is a range only if something other than ']' follows it. So "[a-]" holds
                // 'a' and '-'.
                if (pattern[i + 1] == '-' && pattern[i + 2] != ']') {
                    i += 2;
                    high = static_cast<unsigned char>(pattern[i]);
                    if (high == '\\') high = static_cast<unsigned char>(pattern[++i]);
                }
                ++i;
                unsigned char uc = static_cast<unsigned char>(c);
                if (uc >= low && uc <= high) hit = true;
            }
            pi = i + 1;
            return hit != negate;
        }
        ++pi;
        return pc == c;
    };
    // Tracing "*b" against "ab": '*' sets star_p=1, star_t=0. 'b' fails on 'a', so the match
    // retries from t=1, 'b' matches, and the trailing check sees p==2, which is the pattern size.
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_t = t;
            continue;
        }
        if (p < pattern.size()) {
            std::size_t next = p;
            if (match_one(next, text[t])) {
                p = next;
                ++t;
                continue;
            }
        }
        // On a mismatch the last '*' absorbs one more text character and matching restarts just
        // after it. With no star seen yet, the match fails.
        if (star_p == std::string_view::npos) return false;
        p = star_p;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

// The bracket scan mirrors match_one's rule that the first member may be ']'. A ']' found outside
// any class is rejected.
Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            if (i + 1 >= pattern.size()) return fail("Pattern \"" + std::string(pattern) + "\" ends with an escape");
            ++i;
        } else if (c == '[') {
            std::size_t j = i + 1;
            if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
            bool first = true;
            while (j < pattern.size() && (first || pattern[j] != ']')) {
                first = false;
                if (pattern[j] == '\\') ++j;
                ++j;
            }
            if (j >= pattern.size())
                return fail("Pattern \"" + std::string(pattern) + "\" has an unclosed character class");
            i = j;
        } else if (c == ']') {
            return fail("Pattern \"" + std::string(pattern) + "\" has an unopened character class");
        }
    }
    GlobPattern glob;
    glob.text_ = std::string(pattern);
    return glob;
}

bool GlobPattern::matches(std::string_view text) const { return glob_match(text_, text); }

}  // namespace vanu::platform
