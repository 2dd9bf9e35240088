// Fuzzes the passkey readers: request messages, the store's text and the strict Base64 decoders.
// Any input must read or fail, never crash; what reads must lead the flow's next steps without
// harm; and every accepted Base64 text must be the one canonical spelling of its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/passkey/formats.h"
#include "app/passkey/messages.h"
#include "app/passkey/page_origin.h"
#include "app/passkey/store.h"
#include "util/base64.h"

namespace {

using namespace vanu::passkey;

void require(bool holds, const char* what, std::string_view input) {
    if (holds) return;
    std::fprintf(stderr, "%s for input \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

void check_base64(std::string_view text) {
    if (auto bytes = vanu::base64_decode(text))
        require(vanu::base64_encode(*bytes) == text, "standard Base64 not canonical", text);
    std::string_view unpadded = text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.remove_suffix(1);
    if (auto bytes = decode_base64url(text))
        require(encode_base64url(*bytes) == unpadded, "base64url not canonical", text);
}

void follow(const Envelope& envelope) {
    const PageOrigin origin = make_page_origin("https", "login.example.co.uk", 8443);
    if (const auto* create = std::get_if<Create>(&envelope.request)) {
        const CreateOptions& o = create->public_key;
        (void)relying_party_id(origin, o.rp.id);
        (void)client_data_json("webauthn.create", o.challenge, origin);
        (void)decode_base64url(o.user.id);
        (void)requests_cred_props(o.extensions);
        check_base64(o.challenge);
        check_base64(o.user.id);
    } else if (const auto* get = std::get_if<Get>(&envelope.request)) {
        const GetOptions& o = get->public_key;
        (void)relying_party_id(origin, o.rp_id);
        (void)client_data_json("webauthn.get", o.challenge, origin);
        check_base64(o.challenge);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto envelope = read_envelope(text)) follow(*envelope);
    if (auto store = parse_store_text(text)) {
        // What reads must write back to text that reads to the same records.
        std::string written = store_text(*store);
        auto again = parse_store_text(written);
        require(again.ok() && store_text(*again) == written, "store text does not round-trip", text);
    }
    check_base64(text);
    return 0;
}
