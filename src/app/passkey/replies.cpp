/*
 * Builds the reply text for each kind of request as compact JSON. Every builder goes through
 * compact, so members come out sorted by name, and invalid UTF-8 in any string is replaced rather
 * than making dump throw.
 */
#include "app/passkey/replies.h"

#include <nlohmann/json.hpp>

#include "app/passkey/formats.h"

namespace vanu::passkey {
namespace {

// nlohmann::json keeps object members in a std::map, whose order is the byte order of the names.
std::string compact(const nlohmann::json& value) {
    // Indent -1 writes no whitespace at all; ensure_ascii false leaves bytes above ASCII
    // unescaped.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string error_reply(PasskeyError kind) {
    // The message is always empty, so the page learns only the kind.
    return compact({{"error", std::string(error_name(kind))}, {"message", ""}});
}

std::string availability_reply(bool available) { return compact({{"available", available}}); }

std::string create_reply(const CreateReply& reply) {
    nlohmann::json extensions = nlohmann::json::object();
    // Without credProps the results stay an empty object; the member is never left out.
    if (reply.cred_props) extensions["credProps"] = {{"rk", true}};
    // The algorithm -7 matches the only parameter that create accepts from pubKeyCredParams.
    nlohmann::json response = {
        {"attestationObject", encode_base64url(reply.attestation_object)},
        {"authenticatorData", encode_base64url(reply.authenticator_data)},
        {"clientDataJSON", encode_base64url(reply.client_data)},
        {"publicKey", encode_base64url(reply.public_key_info)},
        {"publicKeyAlgorithm", -7},
        {"transports", nlohmann::json::array({"internal"})},
    };
    return compact({
        {"authenticatorAttachment", "platform"},
        {"clientExtensionResults", extensions},
        {"id", reply.credential_id},
        {"response", response},
    });
}

std::string get_reply(const GetReply& reply) {
    nlohmann::json response = {
        {"authenticatorData", encode_base64url(reply.authenticator_data)},
        {"clientDataJSON", encode_base64url(reply.client_data)},
        {"signature", encode_base64url(reply.signature)},
        {"userHandle", reply.user_handle},
    };
    return compact({
        {"authenticatorAttachment", "platform"},
        {"clientExtensionResults", nlohmann::json::object()},
        {"id", reply.credential_id},
        {"response", response},
    });
}

}  // namespace vanu::passkey
