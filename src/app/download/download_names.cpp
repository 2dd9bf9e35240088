#include "app/download/download_names.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "util/text_controls.h"
#include "util/url_encode.h"

namespace vanu::download {
namespace {

// Code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence starting at `at`; its length goes to `length`.
// Ill-formed input gives U+FFFD, which is not white space, so trimming stops there.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t need = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (need == 0 || at + need > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    char32_t c = need == 1 ? lead : lead & (0x7F >> need);
    for (std::size_t i = 1; i < need; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    length = need;
    return c;
}

std::string_view trim_unicode_space(std::string_view text) {
    // Leading.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = 0;
        if (!is_unicode_space(decode_at(text, start, length))) break;
        start += length;
    }
    text.remove_prefix(start);
    // Trailing: step back to the start of each last code point.
    while (!text.empty()) {
        std::size_t begin = text.size() - 1;
        while (begin > 0 && text.size() - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
            --begin;
        std::size_t length = 0;
        char32_t c = decode_at(text, begin, length);
        if (begin + length != text.size() || !is_unicode_space(c)) break;
        text.remove_suffix(length);
    }
    return text;
}

// "N" or "+N" as an unsigned 32-bit number; nothing else.
std::optional<std::uint32_t> read_counter(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool exists_at(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::vector<std::string_view> download_filename_components(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t end = text.size();
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == '/' || text[i] == '\\') {
            parts.push_back(text.substr(i + 1, end - i - 1));
            end = i;
        }
    }
    parts.push_back(text.substr(0, end));
    return parts;
}

std::string sanitize_download_filename(std::string_view text) {
    // A line break or a right-to-left override in a name shown in a file manager or a notice can
    // disguise what the file is ("report\u202Efdp.exe" reads as "reportexe.pdf").
    const std::string visible = text::remove_controls_and_bidi_marks(text);
    for (std::string_view part : download_filename_components(visible)) {
        std::string_view trimmed = trim_unicode_space(part);
        if (trimmed.empty()) continue;
        if (trimmed == "." || trimmed == "..") break;
        return std::string(trimmed);
    }
    return "download";
}

std::string check_file_or_append(const std::string& path) {
    // The file system sees a name only up to a NUL: past it, no new name would ever be free.
    if (path.find('\0') != std::string::npos) return path;
    std::string current = path;
    while (exists_at(current)) {
        std::size_t slash = current.rfind('/');
        std::string parent = slash == std::string::npos ? "" : current.substr(0, slash + 1);
        std::string name = url::to_valid_utf8(slash == std::string::npos ? current : current.substr(slash + 1));

        std::string stem = name;
        std::optional<std::string> extension;
        std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0) {
            stem = name.substr(0, dot);
            extension = name.substr(dot + 1);
        }

        std::string next_stem;
        std::size_t hyphen = stem.rfind('-');
        std::optional<std::uint32_t> counter;
        if (hyphen != std::string::npos) counter = read_counter(std::string_view(stem).substr(hyphen + 1));
        if (counter) {
            if (*counter == std::numeric_limits<std::uint32_t>::max()) return path;
            next_stem = stem.substr(0, hyphen) + "-" + std::to_string(*counter + 1);
        } else {
            next_stem = stem + "-1";
        }
        current = parent + next_stem + (extension ? "." + *extension : "");
    }
    return current;
}

}  // namespace vanu::download
