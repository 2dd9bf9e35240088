// The records a passkey request message is read into, and the strict reader of its JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vanu::passkey {

struct RelyingParty {
    std::optional<std::string> id;
};

struct User {
    std::string id;  // base64url user handle
    std::string name;
    std::string display_name;
};

struct Parameter {
    std::string type;
    std::int64_t alg = 0;
};

struct Descriptor {
    std::string id;  // compared as text, never decoded
};

struct Selection {
    std::optional<std::string> authenticator_attachment;
};

struct CreateOptions {
    std::string challenge;
    RelyingParty rp;
    User user;
    std::vector<Parameter> pub_key_cred_params;
    std::vector<Descriptor> exclude_credentials;
    std::optional<Selection> authenticator_selection;
    std::optional<nlohmann::json> extensions;
};

struct GetOptions {
    std::string challenge;
    std::optional<std::string> rp_id;
    std::vector<Descriptor> allow_credentials;
};

struct Available {};
struct Cancel {};
struct Create {
    CreateOptions public_key;
};
struct Get {
    GetOptions public_key;
};

// Variants in the order of their numbers ("kind" may name one or give its number).
using Request = std::variant<Available, Cancel, Create, Get>;

struct Envelope {
    std::uint64_t id = 0;
    Request request;
};

// Nothing about a failure is kept: every unreadable message gets the same answer.
std::optional<Envelope> read_envelope(std::string_view text);

// Whether the "extensions" value asks for credProps: a member "credProps" that is JSON true.
bool requests_cred_props(const std::optional<nlohmann::json>& extensions);

}  // namespace vanu::passkey
