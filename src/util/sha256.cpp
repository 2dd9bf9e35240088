/*
 * Computes SHA-256 digests through OpenSSL's one-shot SHA256(). Each overload reduces its input to
 * a byte pointer and a length.
 */
#include "util/sha256.h"

#include <openssl/sha.h>

namespace vanu {

Sha256Digest sha256_digest(const std::uint8_t* data, std::size_t size) {
    Sha256Digest digest{};
    // SHA256() cannot fail for in-memory input.
    SHA256(data, size, digest.data());
    return digest;
}

Sha256Digest sha256_digest(const std::vector<std::uint8_t>& bytes) { return sha256_digest(bytes.data(), bytes.size()); }

Sha256Digest sha256_digest(std::string_view text) {
    // The characters' bytes are hashed as they are, with no encoding applied.
    return sha256_digest(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace vanu
