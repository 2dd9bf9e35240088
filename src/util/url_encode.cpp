#include "util/url_encode.h"

#include <array>

namespace vanu::url {

namespace {

// One bit per set, computed once: bit i set means the byte is escaped by EncodeSet(i).
constexpr std::array<std::uint8_t, 256> build_encode_table() {
    std::array<std::uint8_t, 256> table{};
    auto add = [&](EncodeSet set, std::string_view bytes) {
        for (char b : bytes) table[static_cast<unsigned char>(b)] |= 1u << static_cast<int>(set);
    };
    for (int b = 0; b < 256; ++b) {
        if (b < 0x20 || b > 0x7E) table[static_cast<std::size_t>(b)] = 0xFF;  // C0 controls and non-ASCII: in every set
    }
    // The sets nest: query < special-query, and query < path < userinfo < component.
    constexpr std::string_view query = " \"#<>";
    constexpr std::string_view path = "?`{}";
    constexpr std::string_view userinfo = "/:;=@[\\]^|";
    constexpr std::string_view component = "$%&+,";
    add(EncodeSet::fragment, " \"<>`");
    add(EncodeSet::query, query);
    add(EncodeSet::special_query, query);
    add(EncodeSet::special_query, "'");
    for (EncodeSet set : {EncodeSet::path, EncodeSet::userinfo, EncodeSet::component}) {
        add(set, query);
        add(set, path);
    }
    add(EncodeSet::userinfo, userinfo);
    add(EncodeSet::component, userinfo);
    add(EncodeSet::component, component);
    return table;
}

constexpr std::array<std::uint8_t, 256> encode_table = build_encode_table();

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Length of the well-formed UTF-8 sequence starting at bytes[i], or 0 when it is ill-formed. A
// failure consumes only the bytes of the maximal ill-formed prefix, which the caller gets through
// `bad_length`, so each one becomes a single U+FFFD as in the WHATWG UTF-8 decoder.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i, std::size_t& bad_length) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    bad_length = 1;
    if (b0 < 0x80) return 1;
    std::size_t needed;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (i + k >= bytes.size()) return 0;
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if (b < lower || b > upper) return 0;
        lower = 0x80;
        upper = 0xBF;
        bad_length = k + 1;
    }
    return needed + 1;
}

}  // namespace

bool in_encode_set(EncodeSet set, unsigned char byte) { return (encode_table[byte] >> static_cast<int>(set)) & 1u; }

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace vanu::url
