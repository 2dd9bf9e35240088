// libcrypto, loaded when passkeys first need it rather than with the program: linked normally it
// is relocated and partly paged in at every start (more than a megabyte), for a feature most runs
// never use. These are the entry points the passkey code calls; each forwards to the library's own,
// opened once, and answers as a failing call of the library would when it cannot be opened.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "util/lazy_library.h"

namespace {

// The one shared handle that every wrapper below resolves its own symbol through.
vanu::LazyLibrary library{"libcrypto.so.3"};

// Declares a function-local static pointer whose type comes from the OpenSSL header's own
// declaration of the same name, so a signature mismatch fails to compile. The lookup runs only on
// each wrapper's first call, and C++ makes that first initialisation thread-safe. An empty result,
// from a missing library or symbol, is what every wrapper tests before calling.
#define VANU_CRYPTO_REAL(name) static const auto real_##name = library.symbol<decltype(&(name))>(#name)

}  // namespace

extern "C" {

// These definitions carry OpenSSL's names with C linkage, so the program's calls bind here. 0 is
// what the real call returns for an empty error queue, so an unopened library reads as no error
// recorded.
unsigned long ERR_get_error(void) {
    VANU_CRYPTO_REAL(ERR_get_error);
    return real_ERR_get_error ? real_ERR_get_error() : 0;
}

void ERR_clear_error(void) {
    VANU_CRYPTO_REAL(ERR_clear_error);
    if (real_ERR_clear_error) real_ERR_clear_error();
}

// Unlike the other wrappers this one still does its work without the library, because a wipe that
// did nothing would leave secrets in memory.
void OPENSSL_cleanse(void* ptr, size_t len) {
    VANU_CRYPTO_REAL(OPENSSL_cleanse);
    if (real_OPENSSL_cleanse) {
        real_OPENSSL_cleanse(ptr, len);
        return;
    }
    // Secrets are wiped all the same: writes through a volatile pointer are not optimised away.
    auto* bytes = static_cast<volatile unsigned char*>(ptr);
    for (size_t i = 0; i < len; ++i) bytes[i] = 0;
}

// 0 is the library's failure result, and buf is left as it was, so callers must check the result
// before using the bytes.
int RAND_bytes(unsigned char* buf, int num) {
    VANU_CRYPTO_REAL(RAND_bytes);
    return real_RAND_bytes ? real_RAND_bytes(buf, num) : 0;
}

// Null stands for failure, as with the real call, and md is not written then.
unsigned char* SHA256(const unsigned char* d, size_t n, unsigned char* md) {
    VANU_CRYPTO_REAL(SHA256);
    return real_SHA256 ? real_SHA256(d, n, md) : nullptr;
}

const EVP_CIPHER* EVP_aes_256_gcm(void) {
    VANU_CRYPTO_REAL(EVP_aes_256_gcm);
    return real_EVP_aes_256_gcm ? real_EVP_aes_256_gcm() : nullptr;
}

const EVP_MD* EVP_sha256(void) {
    VANU_CRYPTO_REAL(EVP_sha256);
    return real_EVP_sha256 ? real_EVP_sha256() : nullptr;
}

// Null when unavailable; EVP_CIPHER_CTX_free then does nothing with it, so a caller's cleanup runs
// unchanged.
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) {
    VANU_CRYPTO_REAL(EVP_CIPHER_CTX_new);
    return real_EVP_CIPHER_CTX_new ? real_EVP_CIPHER_CTX_new() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) {
    VANU_CRYPTO_REAL(EVP_CIPHER_CTX_free);
    if (real_EVP_CIPHER_CTX_free) real_EVP_CIPHER_CTX_free(ctx);
}

// 0 is the library's own result for a failed control request, so an unavailable library looks like
// a refused request.
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
    VANU_CRYPTO_REAL(EVP_CIPHER_CTX_ctrl);
    return real_EVP_CIPHER_CTX_ctrl ? real_EVP_CIPHER_CTX_ctrl(ctx, type, arg, ptr) : 0;
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
    VANU_CRYPTO_REAL(EVP_EncryptInit_ex);
    return real_EVP_EncryptInit_ex ? real_EVP_EncryptInit_ex(ctx, cipher, impl, key, iv) : 0;
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    VANU_CRYPTO_REAL(EVP_EncryptUpdate);
    return real_EVP_EncryptUpdate ? real_EVP_EncryptUpdate(ctx, out, outl, in, inl) : 0;
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
    VANU_CRYPTO_REAL(EVP_EncryptFinal_ex);
    return real_EVP_EncryptFinal_ex ? real_EVP_EncryptFinal_ex(ctx, out, outl) : 0;
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
    VANU_CRYPTO_REAL(EVP_DecryptInit_ex);
    return real_EVP_DecryptInit_ex ? real_EVP_DecryptInit_ex(ctx, cipher, impl, key, iv) : 0;
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    VANU_CRYPTO_REAL(EVP_DecryptUpdate);
    return real_EVP_DecryptUpdate ? real_EVP_DecryptUpdate(ctx, out, outl, in, inl) : 0;
}

// With an authenticated cipher such as GCM, a wrong tag also shows up here as 0, so the result
// alone does not tell that case from an unavailable library.
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl) {
    VANU_CRYPTO_REAL(EVP_DecryptFinal_ex);
    return real_EVP_DecryptFinal_ex ? real_EVP_DecryptFinal_ex(ctx, outm, outl) : 0;
}

EVP_MD_CTX* EVP_MD_CTX_new(void) {
    VANU_CRYPTO_REAL(EVP_MD_CTX_new);
    return real_EVP_MD_CTX_new ? real_EVP_MD_CTX_new() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
    VANU_CRYPTO_REAL(EVP_MD_CTX_free);
    if (real_EVP_MD_CTX_free) real_EVP_MD_CTX_free(ctx);
}

int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey) {
    VANU_CRYPTO_REAL(EVP_DigestSignInit);
    return real_EVP_DigestSignInit ? real_EVP_DigestSignInit(ctx, pctx, type, e, pkey) : 0;
}

int EVP_DigestSign(EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs, size_t tbslen) {
    VANU_CRYPTO_REAL(EVP_DigestSign);
    return real_EVP_DigestSign ? real_EVP_DigestSign(ctx, sigret, siglen, tbs, tbslen) : 0;
}

// The key type tells what follows it: a curve name for "EC", a key size in bits for the RSA
// kinds, nothing for the others.
EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* libctx, const char* propq, const char* type, ...) {
    VANU_CRYPTO_REAL(EVP_PKEY_Q_keygen);
    // A null type is refused here, before strcmp could read through it.
    if (!real_EVP_PKEY_Q_keygen || !type) return nullptr;
    va_list arguments;
    // A variadic call cannot be forwarded as it stands, so the one extra argument a type calls for
    // is read here and passed on as a fixed argument. For example ("EC", "P-256") reaches the
    // library with curve "P-256".
    va_start(arguments, type);
    EVP_PKEY* key = nullptr;
    if (std::strcmp(type, "EC") == 0) {
        const char* curve = va_arg(arguments, const char*);
        key = real_EVP_PKEY_Q_keygen(libctx, propq, type, curve);
    } else if (std::strcmp(type, "RSA") == 0 || std::strcmp(type, "RSA-PSS") == 0) {
        // Read as size_t, so the caller must pass the bit count with that type, for example
        // (size_t)2048.
        const size_t bits = va_arg(arguments, size_t);
        key = real_EVP_PKEY_Q_keygen(libctx, propq, type, bits);
    } else {
        // Any other type, such as "ED25519", takes no extra argument and none is read.
        key = real_EVP_PKEY_Q_keygen(libctx, propq, type);
    }
    va_end(arguments);
    return key;
}

void EVP_PKEY_free(EVP_PKEY* pkey) {
    VANU_CRYPTO_REAL(EVP_PKEY_free);
    if (real_EVP_PKEY_free) real_EVP_PKEY_free(pkey);
}

int EVP_PKEY_get_octet_string_param(const EVP_PKEY* pkey, const char* key_name, unsigned char* buf, size_t max_buf_sz,
                                    size_t* out_sz) {
    VANU_CRYPTO_REAL(EVP_PKEY_get_octet_string_param);
    return real_EVP_PKEY_get_octet_string_param
               ? real_EVP_PKEY_get_octet_string_param(pkey, key_name, buf, max_buf_sz, out_sz)
               : 0;
}

// -1 is the library's failure result for an encoding length; it is negative and never a size.
int i2d_PrivateKey(const EVP_PKEY* a, unsigned char** pp) {
    VANU_CRYPTO_REAL(i2d_PrivateKey);
    return real_i2d_PrivateKey ? real_i2d_PrivateKey(a, pp) : -1;
}

// Null when unavailable, and then *pp is not advanced.
EVP_PKEY* d2i_PrivateKey(int type, EVP_PKEY** a, const unsigned char** pp, long length) {
    VANU_CRYPTO_REAL(d2i_PrivateKey);
    return real_d2i_PrivateKey ? real_d2i_PrivateKey(type, a, pp, length) : nullptr;
}

}  // extern "C"
