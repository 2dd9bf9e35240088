/*
 * Turns an extension folder name into a stable host label for its pages, either the name itself or
 * a hash-derived label that no kept name can match.
 */
#include "app/extensions/page_host.h"

#include <algorithm>

#include "util/sha256.h"

namespace vanu::extensions {
namespace {

// 63 bytes is the most a host label may hold: "x" and 62 hexadecimal digits.
constexpr std::size_t made_length = 63;

// Only lowercase letters pass, so "Abc" gets a made label while "abc" keeps its own.
bool is_label_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A name of this shape is made rather than kept, so no folder can name itself into another's label.
bool looks_made(const std::string& label) {
    return label.size() == made_length && label.front() == 'x' &&
           std::all_of(label.begin() + 1, label.end(), is_hex_digit);
}

}  // namespace

std::string page_host(const std::string& folder_name) {
    if (!folder_name.empty() && folder_name.size() <= 63 && folder_name.front() != '-' && folder_name.back() != '-' &&
        std::all_of(folder_name.begin(), folder_name.end(), is_label_byte) && !looks_made(folder_name))
        return folder_name;
    static constexpr char hex[] = "0123456789abcdef";
    std::string label = "x";
    // The 32-byte digest gives 64 digits; trimming to 63 keeps "x" and the first 62.
    for (std::uint8_t byte : sha256_digest(std::string_view(folder_name))) {
        label.push_back(hex[byte >> 4]);
        label.push_back(hex[byte & 0xF]);
    }
    label.resize(made_length);
    return label;
}

std::string base_url_of(const std::string& folder_name) { return "webkit-extension://" + page_host(folder_name) + "/"; }

}  // namespace vanu::extensions
