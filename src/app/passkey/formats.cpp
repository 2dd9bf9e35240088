/*
 * Builds the bytes a passkey response carries. These are the client data JSON (from the type,
 * challenge and origin), the COSE and SubjectPublicKeyInfo forms of a P-256 point, the
 * authenticator data for creation and for assertion, the attestation object, and the message an
 * assertion signs. Both authenticator data forms start with the relying party id's SHA-256, a
 * flags byte and a zero counter. Creation then adds the credential id and its key, and the
 * attestation object wraps that data in the none format.
 */
#include "app/passkey/formats.h"

#include <nlohmann/json.hpp>

#include "util/base64.h"
#include "util/sha256.h"

namespace vanu::passkey {
namespace {

// subject_public_key_info puts this prefix in front of the 65-byte point. The result is the prefix
// followed by the point, unchanged.
constexpr std::uint8_t spki_prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                        0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// User present and user verified; the creation adds "attested credential data included".
constexpr std::uint8_t assertion_flags = 0x05;
constexpr std::uint8_t creation_flags = 0x45;

void append_rp_hash_flags_and_counter(Bytes& out, std::string_view rp_id, std::uint8_t flags) {
    Bytes hash = sha256(rp_id);
    out.insert(out.end(), hash.begin(), hash.end());
    out.push_back(flags);
    out.insert(out.end(), 4, 0);  // the signature counter stays 0
}

std::string json_string(std::string_view text) {
    // Only what JSON requires is escaped; other characters stay as they are (UTF-8, "/" included).
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

std::optional<Bytes> decode_base64url(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    return base64url_decode(text);
}

std::string encode_base64url(const Bytes& bytes) { return base64url_encode(bytes); }

Bytes sha256(const Bytes& bytes) {
    Sha256Digest digest = sha256_digest(bytes);
    return Bytes(digest.begin(), digest.end());
}

Bytes sha256(std::string_view text) {
    Sha256Digest digest = sha256_digest(text);
    return Bytes(digest.begin(), digest.end());
}

Outcome<Bytes> client_data_json(std::string_view type, std::string_view challenge, const PageOrigin& origin) {
    auto decoded = decode_base64url(challenge);
    // The challenge is decoded and encoded again, so the JSON carries its unpadded form: "YQ=="
    // ends up as "YQ".
    if (!decoded || decoded->empty()) return PasskeyError::TypeError;
    std::string text;
    try {
        text = "{\"type\":" + json_string(type) + ",\"challenge\":" + json_string(encode_base64url(*decoded)) +
               ",\"origin\":" + json_string(origin.text()) + ",\"crossOrigin\":false}";
    } catch (const nlohmann::json::exception&) {
        // Only text that is not UTF-8 (a host the engine should never report) gets here.
        return PasskeyError::NotAllowedError;
    }
    return Bytes(text.begin(), text.end());
}

bool is_public_point(const Bytes& point) { return point.size() == public_point_size && point[0] == 0x04; }

Bytes cose_public_key(const Bytes& point) {
    Cbor::Pairs pairs;
    pairs.push_back({Cbor::Unsigned(1), Cbor::Unsigned(2)});   // kty: EC2
    pairs.push_back({Cbor::Unsigned(3), Cbor::Negative(-7)});  // alg: ES256
    pairs.push_back({Cbor::Negative(-1), Cbor::Unsigned(1)});  // crv: P-256
    // Bytes 1 to 32 of the point are x and bytes 33 to 64 are y; the leading 0x04 is left out. The
    // point must have 65 bytes, which is what is_public_point checks.
    pairs.push_back({Cbor::Negative(-2), Cbor::Bytes(Bytes(point.begin() + 1, point.begin() + 33))});
    pairs.push_back({Cbor::Negative(-3), Cbor::Bytes(Bytes(point.begin() + 33, point.begin() + 65))});
    return Cbor::Map(std::move(pairs)).to_bytes();
}

Bytes subject_public_key_info(const Bytes& point) {
    Bytes out(std::begin(spki_prefix), std::end(spki_prefix));
    out.insert(out.end(), point.begin(), point.end());
    return out;
}

Bytes creation_authenticator_data(std::string_view rp_id, const Bytes& credential_id, const Bytes& cose_key) {
    Bytes out;
    // The 55 fixed bytes are 32 of rp id hash, 1 of flags, 4 of counter, 16 of AAGUID and 2 of
    // credential id length.
    out.reserve(55 + credential_id.size() + cose_key.size());
    append_rp_hash_flags_and_counter(out, rp_id, creation_flags);
    out.insert(out.end(), 16, 0);  // AAGUID: none
    // The credential id's length is stored as two big-endian bytes: a 16-byte id gives 0x00 0x10.
    out.push_back(static_cast<std::uint8_t>(credential_id.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(credential_id.size()));
    out.insert(out.end(), credential_id.begin(), credential_id.end());
    out.insert(out.end(), cose_key.begin(), cose_key.end());
    return out;
}

Bytes assertion_authenticator_data(std::string_view rp_id) {
    Bytes out;
    // 32 bytes of hash, 1 of flags and 4 of counter.
    out.reserve(37);
    append_rp_hash_flags_and_counter(out, rp_id, assertion_flags);
    return out;
}

Bytes attestation_object(const Bytes& creation_authenticator_data) {
    Cbor::Pairs pairs;
    pairs.push_back({Cbor::Text("fmt"), Cbor::Text("none")});
    // The none format carries an empty statement map.
    pairs.push_back({Cbor::Text("attStmt"), Cbor::Map({})});
    pairs.push_back({Cbor::Text("authData"), Cbor::Bytes(creation_authenticator_data)});
    return Cbor::Map(std::move(pairs)).to_bytes();
}

Bytes assertion_message(std::string_view rp_id, const Bytes& client_data) {
    Bytes message = assertion_authenticator_data(rp_id);
    Bytes digest = sha256(client_data);
    // 37 bytes of authenticator data followed by the 32-byte digest give 69 bytes, which
    // sign_with_key then signs.
    message.insert(message.end(), digest.begin(), digest.end());
    return message;
}

}  // namespace vanu::passkey
