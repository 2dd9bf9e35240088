// Percent-encoding and UTF-8 helpers shared by the URL parser and its host parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/ascii.h"

namespace vanu::url {

// The byte sets the URL parser escapes, one per URL component. Every set holds all bytes from
// 0x7F up, so encoding a UTF-8 string byte by byte equals encoding it code point by code point.
enum class EncodeSet : std::uint8_t {
    c0_control,     // opaque paths and opaque hosts
    fragment,       // fragment
    query,          // query of a non-special URL
    special_query,  // query of a special URL (also escapes ')
    path,           // path segments
    userinfo,       // username and password
    component,      // userinfo plus $ % & + ,
};

bool in_encode_set(EncodeSet set, unsigned char byte);

// Appends byte, escaped as %XX (upper-case hex) when it is in set.
inline void append_encoded(std::string& out, char byte, EncodeSet set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(byte);
    if (in_encode_set(set, b)) {
        out.push_back('%');
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    } else {
        out.push_back(byte);
    }
}

// Every %XX with two hex digits becomes its byte; anything else is kept as it is.
std::string percent_decode(std::string_view input);

bool is_valid_utf8(std::string_view bytes);

// Replaces each ill-formed UTF-8 sequence with U+FFFD, as a decoder turning bytes into text does.
std::string to_valid_utf8(std::string_view bytes);

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace vanu::url
