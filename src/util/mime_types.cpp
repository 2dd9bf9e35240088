/*
 * Maps a file path to a MIME type by the extension of its last path component, using a fixed table
 * of web file types. The match ignores case. An unknown or missing extension gives an empty
 * string.
 */
#include "util/mime_types.h"

#include <cctype>
#include <utility>

namespace vanu {

std::string mime_type_for_path(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"html", "text/html"},       {"htm", "text/html"},
        {"js", "text/javascript"},   {"mjs", "text/javascript"},
        {"css", "text/css"},         {"json", "application/json"},
        {"map", "application/json"}, {"webmanifest", "application/manifest+json"},
        {"txt", "text/plain"},       {"xml", "application/xml"},
        {"svg", "image/svg+xml"},    {"png", "image/png"},
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},
        {"avif", "image/avif"},      {"ico", "image/x-icon"},
        {"bmp", "image/bmp"},        {"woff", "font/woff"},
        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
        {"otf", "font/otf"},         {"wasm", "application/wasm"},
        {"mp3", "audio/mpeg"},       {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},        {"mp4", "video/mp4"},
        {"webm", "video/webm"},      {"pdf", "application/pdf"},
    };
    // Only the part after the last "/" counts, so a dot in a folder name, as in "v1.2/readme", is
    // not taken as an extension.
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // No dot, or a trailing dot as in "file.", means no extension. For "archive.tar.gz" only "gz"
    // is looked up, and it is not in the table.
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    std::string extension(name.substr(dot + 1));
    // The extension is lower-cased byte by byte through unsigned char, so "a/b.PNG" finds "png"
    // and gives "image/png".
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [known, type] : table)
        if (known == extension) return std::string(type);
    return {};
}

}  // namespace vanu
