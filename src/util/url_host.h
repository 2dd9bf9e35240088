// The URL host parser: domains (through IDNA), IPv4 and IPv6 addresses, and opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"
#include "util/url.h"

namespace vanu::url {

// Parses the host part of a URL. is_opaque is true for URLs whose scheme is not special: their
// hosts stay as written (percent-encoded) unless they are bracketed IPv6 addresses.
Result<Host> parse_host(std::string_view input, bool is_opaque);

// The standard's "domain to ASCII" with beStrict false: UTS #46 non-transitional processing,
// then a check for the code points no domain may hold. input is UTF-8.
Result<std::string> domain_to_ascii(std::string_view input);

}  // namespace vanu::url
