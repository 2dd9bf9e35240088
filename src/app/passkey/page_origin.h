// The requesting page's origin and the rules that turn it into a relying-party id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/passkey/passkey_error.h"

namespace vanu::passkey {

struct PageOrigin {
    std::string scheme;      // ASCII lower-cased
    std::string host;        // as the engine reports it
    std::uint16_t port = 0;  // 0: none (the scheme's default)

    // scheme "://" host, then ":" port unless the port is 0.
    std::string text() const;
};

// From the engine's security origin: the protocol lower-cased, the host as given, a port outside
// 0..65535 (the engine's "none" is negative) taken as 0.
PageOrigin make_page_origin(std::string_view protocol, std::string_view host, long long port);

// Byte length of the name's public suffix under the full list (ICANN and private sections), a
// top-level label the list does not name counting as a suffix. A trailing dot belongs to the
// suffix. 0 for a name without labels.
std::size_t public_suffix_length(std::string_view name);

// The relying-party id for a request from `origin` that asked for `requested` (absent: the page's
// host). Every refusal is SecurityError.
Outcome<std::string> relying_party_id(const PageOrigin& origin, const std::optional<std::string>& requested);

}  // namespace vanu::passkey
