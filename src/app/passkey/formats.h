// The WebAuthn byte and text forms: client data, authenticator data, COSE key, attestation object,
// the public key as SubjectPublicKeyInfo, and the Base64 rules of the passkey channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/passkey/cbor.h"
#include "app/passkey/page_origin.h"
#include "app/passkey/passkey_error.h"

namespace vanu::passkey {

// Trailing "=" are dropped first; the rest must be canonical unpadded base64url.
std::optional<Bytes> decode_base64url(std::string_view text);
std::string encode_base64url(const Bytes& bytes);

Bytes sha256(const Bytes& bytes);
Bytes sha256(std::string_view text);

// {"type":…,"challenge":…,"origin":…,"crossOrigin":false}. TypeError when the challenge does not
// decode or decodes to nothing.
Outcome<Bytes> client_data_json(std::string_view type, std::string_view challenge, const PageOrigin& origin);

// The uncompressed P-256 point (0x04 ‖ x ‖ y) has this many bytes.
inline constexpr std::size_t public_point_size = 65;
bool is_public_point(const Bytes& point);

// The callers below take a point that passed is_public_point.
Bytes cose_public_key(const Bytes& point);
Bytes subject_public_key_info(const Bytes& point);
Bytes creation_authenticator_data(std::string_view rp_id, const Bytes& credential_id, const Bytes& cose_key);
Bytes assertion_authenticator_data(std::string_view rp_id);
Bytes attestation_object(const Bytes& creation_authenticator_data);

// What an assertion signs: the assertion authenticator data and the client data's digest.
Bytes assertion_message(std::string_view rp_id, const Bytes& client_data);

}  // namespace vanu::passkey
