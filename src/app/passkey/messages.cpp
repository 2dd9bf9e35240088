/*
 * Turns the text of one passkey message into an Envelope: an id and a request that is Available,
 * Cancel, Create or Get. The Record specializations tell the JSON reader each options type's
 * members, which ones are required and which take a default. With them, read_value can fill
 * CreateOptions and GetOptions along with their nested records. read_envelope checks the outer
 * object itself: one id, one kind and, for create and get, one publicKey, which is then read as
 * that request's options. requests_cred_props says whether a set of extensions asks for credProps.
 */
#include "app/passkey/messages.h"

#include "util/json_reader.h"

namespace vanu::json {

// A member that may be absent or null, also in the array form (an array may stop before it).
template <class T, class M>
Field<T> absent_allowed(std::string_view key, std::optional<M> T::*member) {
    Field<T> field = optional_member(key, member);
    field.default_in_array_form = true;
    return field;
}

template <>
struct Record<passkey::RelyingParty> {
    static constexpr std::string_view name = "RelyingParty";
    static const Fields<passkey::RelyingParty>& fields() {
        // The relying party's id may be missing; it is the only member read.
        static const Fields<passkey::RelyingParty> f{absent_allowed("id", &passkey::RelyingParty::id)};
        return f;
    }
};

template <>
struct Record<passkey::User> {
    static constexpr std::string_view name = "User";
    static const Fields<passkey::User>& fields() {
        using passkey::User;
        // Only the user's id must be there; a missing name or displayName becomes the empty
        // string.
        static const Fields<User> f{required("id", &User::id), with_default("name", &User::name, ""),
                                    with_default("displayName", &User::display_name, "")};
        return f;
    }
};

template <>
struct Record<passkey::Parameter> {
    static constexpr std::string_view name = "Parameter";
    static const Fields<passkey::Parameter>& fields() {
        using passkey::Parameter;
        // alg must be present; type may be left out and then reads as empty.
        static const Fields<Parameter> f{with_default("type", &Parameter::type, ""), required("alg", &Parameter::alg)};
        return f;
    }
};

template <>
struct Record<passkey::Descriptor> {
    static constexpr std::string_view name = "Descriptor";
    static const Fields<passkey::Descriptor>& fields() {
        static const Fields<passkey::Descriptor> f{required("id", &passkey::Descriptor::id)};
        return f;
    }
};

template <>
struct Record<passkey::Selection> {
    static constexpr std::string_view name = "Selection";
    static const Fields<passkey::Selection>& fields() {
        static const Fields<passkey::Selection> f{
            absent_allowed("authenticatorAttachment", &passkey::Selection::authenticator_attachment)};
        return f;
    }
};

template <>
struct Record<passkey::CreateOptions> {
    static constexpr std::string_view name = "CreateOptions";
    static const Fields<passkey::CreateOptions>& fields() {
        using passkey::CreateOptions;
        // challenge and user are required. A missing rp, pubKeyCredParams or excludeCredentials
        // reads as an empty record or list, and authenticatorSelection and extensions may be
        // absent.
        static const Fields<CreateOptions> f{
            required("challenge", &CreateOptions::challenge),
            with_default("rp", &CreateOptions::rp, passkey::RelyingParty{}),
            required("user", &CreateOptions::user),
            with_default("pubKeyCredParams", &CreateOptions::pub_key_cred_params, std::vector<passkey::Parameter>{}),
            with_default("excludeCredentials", &CreateOptions::exclude_credentials, std::vector<passkey::Descriptor>{}),
            absent_allowed("authenticatorSelection", &CreateOptions::authenticator_selection),
            absent_allowed("extensions", &CreateOptions::extensions),
        };
        return f;
    }
};

template <>
struct Record<passkey::GetOptions> {
    static constexpr std::string_view name = "GetOptions";
    static const Fields<passkey::GetOptions>& fields() {
        using passkey::GetOptions;
        // Only challenge is required; rpId may be absent and allowCredentials defaults to an empty
        // list.
        static const Fields<GetOptions> f{
            required("challenge", &GetOptions::challenge),
            absent_allowed("rpId", &GetOptions::rp_id),
            with_default("allowCredentials", &GetOptions::allow_credentials, std::vector<passkey::Descriptor>{}),
        };
        return f;
    }
};

}  // namespace vanu::json

namespace vanu::passkey {
namespace {

using json::Node;

// kind may be the name or its index: "create" and 2 give the same request, while 4 or "Create"
// give none.
std::optional<std::size_t> variant_index(const Node& kind) {
    if (kind.kind == Node::Kind::String) {
        if (kind.string == "available") return 0;
        if (kind.string == "cancel") return 1;
        if (kind.string == "create") return 2;
        if (kind.string == "get") return 3;
        return std::nullopt;
    }
    if (kind.kind == Node::Kind::Unsigned && kind.unsigned_ <= 3) return static_cast<std::size_t>(kind.unsigned_);
    return std::nullopt;
}

// The one member of that name among those set aside; none when it is absent or repeated.
const Node* single_member(const std::vector<std::size_t>& set_aside, const Node& object, std::string_view name) {
    const Node* found = nullptr;
    for (std::size_t m : set_aside) {
        if (object.keys[m] != name) continue;
        if (found) return nullptr;
        found = &object.values[m];
    }
    return found;
}

template <class Options>
std::optional<Options> read_options(const Node& node) {
    Options options{};
    // read_value reports a failure with a true result, so any error in the options gives nothing.
    if (json::read_value(node, options)) return std::nullopt;
    return options;
}

}  // namespace

std::optional<Envelope> read_envelope(std::string_view text) {
    // A byte order mark is not whitespace, though the parser would skip it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    auto document = json::Document::parse(text);
    if (!document) return std::nullopt;
    const Node& root = document->root();
    if (root.kind != Node::Kind::Object) return std::nullopt;

    Envelope envelope;
    bool seen_id = false;
    std::vector<std::size_t> rest;
    for (std::size_t m = 0; m < root.keys.size(); ++m) {
        if (root.keys[m] == "id") {
            // A second id, or an id that does not read, rejects the whole message.
            if (seen_id || json::read_value(root.values[m], envelope.id)) return std::nullopt;
            seen_id = true;
        } else {
            // Members other than id are kept by position for the lookups below; any that are
            // neither kind nor publicKey are ignored.
            rest.push_back(m);
        }
    }

    const Node* kind = single_member(rest, root, "kind");
    if (!kind) return std::nullopt;
    auto index = variant_index(*kind);
    if (!index) return std::nullopt;
    switch (*index) {
        // Available and Cancel need nothing more; a publicKey sent with them is not read.
        case 0: envelope.request = Available{}; return envelope;
        case 1: envelope.request = Cancel{}; return envelope;
        default: break;
    }
    const Node* public_key = single_member(rest, root, "publicKey");
    if (!public_key) return std::nullopt;
    // Index 2 is create and 3 is get.
    if (*index == 2) {
        auto options = read_options<CreateOptions>(*public_key);
        if (!options) return std::nullopt;
        envelope.request = Create{std::move(*options)};
    } else {
        auto options = read_options<GetOptions>(*public_key);
        if (!options) return std::nullopt;
        envelope.request = Get{std::move(*options)};
    }
    return envelope;
}

bool requests_cred_props(const std::optional<nlohmann::json>& extensions) {
    if (!extensions || !extensions->is_object()) return false;
    // Only a boolean true counts as asking. {"credProps":1} or {"credProps":false} gives false, as
    // do extensions that are absent or not an object.
    auto it = extensions->find("credProps");
    return it != extensions->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace vanu::passkey
