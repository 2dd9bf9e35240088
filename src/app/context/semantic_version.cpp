/*
 * Parses and prints semantic versions. Parsing peels parts off from the right: everything after
 * the first '+' is build metadata, then everything after the first '-' in what remains is the
 * pre-release, and the rest must be exactly three dot-separated numbers. split keeps empty pieces,
 * so "1..2" fails because one of its numbers is empty.
 */
#include "app/context/semantic_version.h"

#include <algorithm>
#include <cctype>

namespace vanu {
namespace {

Error bad_version(std::string_view text, std::string_view reason) {
    return fail("invalid semantic version \"" + std::string(text) + "\": " + std::string(reason));
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The cast to unsigned char keeps bytes above 127 defined for isalnum.
bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

// Always returns at least one piece: "" gives [""] and "a." gives ["a", ""].
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

// For example, 1, 2, 3 with pre_release {"rc","1"} and build {"7"} gives "1.2.3-rc.1+7"; an empty
// list adds neither its lead character nor anything else.
std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    auto join = [&](const std::vector<std::string>& ids, char lead) {
        if (ids.empty()) return;
        out += lead;
        for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "." : "") + ids[i];
    };
    join(pre_release, '-');
    join(build, '+');
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view rest = text;
    // The '+' is searched first because build identifiers may contain '-'. "1.0.0+a-b" yields
    // build ["a-b"] and no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto id : split(rest.substr(plus + 1), '.')) {
            if (!is_identifier(id)) return bad_version(text, "bad build identifier");
            version.build.emplace_back(id);
        }
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(id)) return bad_version(text, "bad pre-release identifier");
            // The leading-zero rule applies only to all-digit identifiers, so "0a" passes and "01"
            // fails.
            if (all_digits(id) && id.size() > 1 && id[0] == '0')
                return bad_version(text, "a numeric pre-release identifier has a leading zero");
            version.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto numbers = split(rest, '.');
    if (numbers.size() != 3) return bad_version(text, "expected MAJOR.MINOR.PATCH");
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = numbers[i];
        if (!all_digits(n)) return bad_version(text, "a version number is not a number");
        if (n.size() > 1 && n[0] == '0') return bad_version(text, "a version number has a leading zero");
        // No number of up to 19 digits exceeds 9999999999999999999, which is below 2^64, so stoull
        // cannot overflow.
        if (n.size() > 19) return bad_version(text, "a version number is too large");
        *fields[i] = std::stoull(std::string(n));
    }
    return version;
}

}  // namespace vanu
