/*
 * Encodes and decodes Base64 in two alphabets through one encoder and one table-driven decoder.
 * encode packs each three bytes into a 24-bit group and emits four 6-bit digits, then two or three
 * digits for a shorter tail, with optional padding. make_table builds at compile time a 256-entry
 * map from character to digit value. The public decoders differ only in how they treat padding
 * before calling decode_digits.
 */
#include "util/base64.h"

#include <array>

namespace vanu {
namespace {

constexpr char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const std::uint8_t* data, std::size_t size, const char* alphabet, bool pad) {
    std::string out;
    // Reserves the padded length, four characters per started group of three: 4 bytes reserve 8.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Example: bytes 0x4D 0x61 0x6E form the group 0x4D616E, whose four 6-bit pieces are 19,
        // 22, 5 and 46.
        std::uint32_t group = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    std::size_t rest = size - i;
    // One leftover byte gives two digits (8 bits need 12) and two bytes give three digits (16 bits
    // need 18); the unused low bits are zero.
    if (rest == 1) {
        std::uint32_t group = std::uint32_t(data[i]) << 16;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t group = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

using Table = std::array<std::int8_t, 256>;

constexpr Table make_table(const char* alphabet) {
    Table table{};
    // Every byte starts at -1, so any character outside the alphabet, '=' included, reads as
    // invalid.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr Table standard_table = make_table(standard_alphabet);
constexpr Table url_table = make_table(url_alphabet);

// Decodes digits only (no padding). A lone trailing digit cannot carry a byte, and the bits a
// shorter final group leaves over must be zero, so every byte string has exactly one spelling.
std::optional<std::vector<std::uint8_t>> decode_digits(std::string_view digits, const Table& table) {
    // A length of 4n+1 leaves 6 bits over, which is less than a byte.
    if (digits.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(digits.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int count = 0;
    for (char c : digits) {
        std::int8_t value = table[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // Two leftover digits hold 12 bits, one byte plus 4 bits that must be zero; three digits hold
    // 18 bits, two bytes plus 2 zero bits. Example: "QQ" is 16, 16, giving group 0x410 and byte
    // 0x41, while "QR" leaves a 1 bit and is refused.
    if (count == 2) {
        if (group & 0x0F) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (count == 3) {
        if (group & 0x03) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    return encode(data, size, standard_alphabet, true);
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) { return base64_encode(bytes.data(), bytes.size()); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string_view digits = text.substr(0, text.size() - padding);
    // A third "=" (or one inside the text) is not a digit, so decode_digits refuses it.
    return decode_digits(digits, standard_table);
}

std::string base64url_encode(const std::uint8_t* data, std::size_t size) {
    return encode(data, size, url_alphabet, false);
}

std::string base64url_encode(const std::vector<std::uint8_t>& bytes) {
    return base64url_encode(bytes.data(), bytes.size());
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    // There is no length or padding check here; decode_digits alone refuses 4n+1 lengths and any
    // '='.
    return decode_digits(text, url_table);
}

}  // namespace vanu
