// SHA-256 digests.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vanu {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of the `size` bytes at `data`; both overloads below hand their bytes to this one.
Sha256Digest sha256_digest(const std::uint8_t* data, std::size_t size);
Sha256Digest sha256_digest(const std::vector<std::uint8_t>& bytes);
Sha256Digest sha256_digest(std::string_view text);

}  // namespace vanu
