/*
 * Makes, seals and uses passkey private keys with OpenSSL. make_sealed_key creates a P-256 key,
 * exports its public point, writes the private key as DER into a SecretBytes and seals that DER
 * into a token. rebuild_sealed_key reverses the sealing to get a signing key, and sign_with_key
 * makes a DER ECDSA-SHA256 signature with it. Sealing uses AES-256-GCM with a fresh random nonce
 * and the fixed label as associated data. Failures come back as a KeyFailure naming the step, with
 * an OpenSSL reason code or -1.
 */
#include "app/passkey/keys.h"

#include "util/diagnose.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>

namespace vanu::passkey {
namespace {

// The first byte of every token; unseal refuses any other value.
constexpr std::uint8_t token_version = 0x01;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
// Binds a token to its purpose: a sealed blob made for anything else does not open as a key.
constexpr char token_label[] = "vanu-passkey-key-v1";

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Takes the reason of the oldest queued error and empties the queue. It returns -1 when nothing
// was queued, as happens after steps that already cleared the queue.
long openssl_code() {
    unsigned long error = ERR_get_error();
    ERR_clear_error();
    return error ? static_cast<long>(ERR_GET_REASON(error)) : -1;
}

KeyFailure failed(const char* step) { return KeyFailure{step, openssl_code()}; }

}  // namespace

// The old bytes are wiped before the copy replaces them; self-assignment keeps them as they are.
SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        // Leaves the source empty, with anything it still held wiped.
        other.wipe();
    }
    return *this;
}

void SecretBytes::wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

void log_passkey_failure(const KeyFailure& failure) {
    diagnose(std::string("Passkey ") + failure.step + " failed: " + std::to_string(failure.code));
}

bool random_bytes(std::size_t count, Bytes& out) {
    out.assign(count, 0);
    // Asking for zero bytes succeeds without calling the generator.
    if (count == 0) return true;
    if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        ERR_clear_error();
        // On failure out is left empty rather than zero-filled, so it cannot pass for random
        // bytes.
        out.clear();
        return false;
    }
    return true;
}

bool seal(const SecretBytes& wrapping_key, const SecretBytes& plain, Bytes& token) {
    if (wrapping_key.size() != wrapping_key_size) return false;
    Bytes nonce;
    if (!random_bytes(nonce_size, nonce)) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    Bytes out;
    // Example: a 121-byte plaintext gives 1 + 12 + 121 + 16 = 150 bytes.
    out.reserve(1 + nonce_size + plain.size() + tag_size);
    out.push_back(token_version);
    out.insert(out.end(), nonce.begin(), nonce.end());
    std::size_t header = out.size();
    out.resize(header + plain.size() + tag_size);
    int written = 0, final_written = 0;
    // The order matters. The label goes in as associated data (its text without the terminating
    // null) before the plaintext, and the tag is read only after the final step, into the last 16
    // bytes.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, wrapping_key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &written, reinterpret_cast<const unsigned char*>(token_label),
                          static_cast<int>(sizeof(token_label) - 1)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + header, &written, plain.data(), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + header + written, &final_written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                            out.data() + header + plain.size()) != 1) {
        // Clearing the queue means a failed seal leaves nothing for openssl_code to report.
        ERR_clear_error();
        return false;
    }
    token = std::move(out);
    return true;
}

bool unseal(const SecretBytes& wrapping_key, const Bytes& token, SecretBytes& plain) {
    if (wrapping_key.size() != wrapping_key_size) return false;
    // The smallest valid token is 29 bytes: version, nonce and tag around an empty ciphertext.
    if (token.size() < 1 + nonce_size + tag_size || token[0] != token_version) return false;
    const std::uint8_t* nonce = token.data() + 1;
    const std::size_t cipher_size = token.size() - 1 - nonce_size - tag_size;
    const std::uint8_t* cipher = nonce + nonce_size;
    std::vector<std::uint8_t> tag(cipher + cipher_size, cipher + cipher_size + tag_size);
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    // The buffer is a SecretBytes, so the plaintext is wiped when it goes. Only written +
    // final_written bytes are kept.
    SecretBytes out(std::vector<std::uint8_t>(cipher_size + 16));
    auto* buffer = const_cast<std::uint8_t*>(out.data());
    int written = 0, final_written = 0;
    // The tag is set after the ciphertext and before the final step, which is where GCM checks it.
    // A wrong key, a changed byte or a different label all fail at that point.
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, wrapping_key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &written, reinterpret_cast<const unsigned char*>(token_label),
                                static_cast<int>(sizeof(token_label) - 1)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), buffer, &written, cipher, static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), buffer + written, &final_written) == 1;
    // The queue is cleared on success and failure alike; callers see a failure only as false.
    ERR_clear_error();
    if (!ok) return false;
    std::vector<std::uint8_t> exact(buffer, buffer + written + final_written);
    plain = SecretBytes(std::move(exact));
    return true;
}

MadeKey make_sealed_key(const SecretBytes& wrapping_key) {
    MadeKey made;
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        made.failure = failed("key creation");
        return made;
    }
    Bytes point(133, 0);  // room for any uncompressed point; P-256 gives 65
    std::size_t point_size = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &point_size) !=
        1) {
        made.failure = failed("public key export");
        return made;
    }
    point.resize(point_size);

    // The first call, with no output, only measures the size. The second call writes, moves cursor
    // past what it wrote, and must write the same count.
    int der_size = i2d_PrivateKey(key.get(), nullptr);
    if (der_size <= 0) {
        made.failure = failed("key creation");
        return made;
    }
    // The DER private key exists only in this SecretBytes and is wiped when the call returns.
    SecretBytes der(std::vector<std::uint8_t>(static_cast<std::size_t>(der_size)));
    auto* cursor = const_cast<std::uint8_t*>(der.data());
    if (i2d_PrivateKey(key.get(), &cursor) != der_size) {
        made.failure = failed("key creation");
        return made;
    }
    Bytes token;
    if (!seal(wrapping_key, der, token)) {
        made.failure = failed("key creation");
        return made;
    }
    made.ok = true;
    made.key = SealedKey{std::move(point), std::move(token)};
    return made;
}

RebuiltKey rebuild_sealed_key(const Bytes& token, const SecretBytes& wrapping_key) {
    RebuiltKey result;
    SecretBytes der;
    if (!unseal(wrapping_key, token, der)) {
        // The tag did not match: another wrapping key, or a token that is not ours.
        result.failure = KeyFailure{"key rebuild", -1};
        return result;
    }
    const unsigned char* cursor = der.data();
    // d2i reads the DER as an EC key and moves cursor within der, which is wiped when this
    // function returns.
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, static_cast<long>(der.size()));
    if (!key) {
        result.failure = failed("key rebuild");
        return result;
    }
    result.ok = true;
    // Shared, so the key lasts as long as any RebuiltKey copy that holds it, and is then freed
    // with EVP_PKEY_free.
    result.key = std::shared_ptr<EVP_PKEY>(key, PkeyFree{});
    return result;
}

Signature sign_with_key(const RebuiltKey& key, const Bytes& message) {
    Signature result;
    if (!key.ok || !key.key) {
        // A failed rebuild passes its own failure through, so the log names the rebuild rather
        // than the signature.
        result.failure = key.failure;
        return result;
    }
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    std::size_t size = 0;
    // The first DigestSign, with no buffer, gives a size large enough to hold the signature. The
    // second writes the signature and sets size to its real length, which can be smaller because a
    // DER ECDSA signature varies in length.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, message.data(), message.size()) != 1) {
        result.failure = failed("signature");
        return result;
    }
    Bytes signature(size);
    if (EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1) {
        result.failure = failed("signature");
        return result;
    }
    signature.resize(size);
    result.ok = true;
    result.der = std::move(signature);
    return result;
}

Signature sign_with_sealed_key(const Bytes& token, const SecretBytes& wrapping_key, const Bytes& message) {
    return sign_with_key(rebuild_sealed_key(token, wrapping_key), message);
}

}  // namespace vanu::passkey
