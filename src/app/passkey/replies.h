// The reply texts of the passkey channel: compact JSON, object members in ascending byte order.
#pragma once

#include <string>

#include "app/passkey/cbor.h"
#include "app/passkey/passkey_error.h"

namespace vanu::passkey {

// {"error":"<name>","message":""}
std::string error_reply(PasskeyError kind);
// {"available":true|false}
std::string availability_reply(bool available);
// What a cancel message is answered with.
inline constexpr const char* cancel_reply = "{}";

struct CreateReply {
    std::string credential_id;  // base64url, as stored
    Bytes attestation_object;
    Bytes authenticator_data;
    Bytes client_data;
    Bytes public_key_info;
    bool cred_props = false;
};
std::string create_reply(const CreateReply& reply);

struct GetReply {
    std::string credential_id;  // the stored text
    Bytes authenticator_data;
    Bytes client_data;
    Bytes signature;
    std::string user_handle;  // the stored text
};
std::string get_reply(const GetReply& reply);

}  // namespace vanu::passkey
