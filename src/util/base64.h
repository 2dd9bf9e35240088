// Strict Base64: the standard alphabet with padding, and the URL-safe alphabet without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanu {

// "+" and "/", padded with "=" to a multiple of four characters.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// Only the canonical form of some bytes is accepted: a length that is a multiple of four, "=" only
// as the final one or two characters, no whitespace, and zero bits left over in the last digit.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// "-" and "_", no padding.
std::string base64url_encode(const std::uint8_t* data, std::size_t size);
std::string base64url_encode(const std::vector<std::uint8_t>& bytes);

// No "=" at all, no length of the form 4n+1, and zero bits left over in the last digit.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace vanu
