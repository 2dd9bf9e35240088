// Passkey keys: P-256 keys made with OpenSSL, kept only as a token (the private key sealed with
// AES-256-GCM under the per-user wrapping key), and ECDSA-SHA256 signatures made from a token.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/passkey/cbor.h"

struct evp_pkey_st;

namespace vanu::passkey {

// Key material: wiped when it goes away.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { wipe(); }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void wipe();
    std::vector<std::uint8_t> bytes_;
};

inline constexpr std::size_t wrapping_key_size = 32;

// Why a key step gave nothing: the step's name as the log line shows it, and a code.
struct KeyFailure {
    std::string step;  // "access control", "key creation", "public key export", "key rebuild", "signature"
    long code = 0;
};

// Prints "[Vanu] Passkey <step> failed: <code>".
void log_passkey_failure(const KeyFailure& failure);

struct SealedKey {
    Bytes point;  // the public key, uncompressed (65 bytes)
    Bytes token;  // what is stored
};

// A new key, sealed. The unsealed private key never leaves this call.
struct MadeKey {
    bool ok = false;
    SealedKey key;
    KeyFailure failure;
};
MadeKey make_sealed_key(const SecretBytes& wrapping_key);

// The DER ECDSA-SHA256 signature of `message` by the key in `token`.
struct Signature {
    bool ok = false;
    Bytes der;
    KeyFailure failure;
};
Signature sign_with_sealed_key(const Bytes& token, const SecretBytes& wrapping_key, const Bytes& message);

// A private key brought back from its token, ready to sign; the key lives as long as the record.
// Rebuilding asks nothing of the user, so a token that no longer opens is found out before any
// confirmation is shown.
struct RebuiltKey {
    bool ok = false;
    std::shared_ptr<evp_pkey_st> key;
    KeyFailure failure;
};
RebuiltKey rebuild_sealed_key(const Bytes& token, const SecretBytes& wrapping_key);
Signature sign_with_key(const RebuiltKey& key, const Bytes& message);

// Sealing as such (exposed for tests): 0x01 ‖ nonce (12) ‖ ciphertext ‖ tag (16).
bool seal(const SecretBytes& wrapping_key, const SecretBytes& plain, Bytes& token);
bool unseal(const SecretBytes& wrapping_key, const Bytes& token, SecretBytes& plain);

// `count` bytes from the system's random generator; false when it has none to give.
bool random_bytes(std::size_t count, Bytes& out);

}  // namespace vanu::passkey
