#include "app/passkey/page_origin.h"

#include <libpsl.h>

#include <mutex>

#include "util/ascii.h"
#include "util/url_host.h"

namespace vanu::passkey {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The newest list on this machine (the system's file when it is newer than the built-in copy).
const psl_ctx_t* suffix_list() {
    static const psl_ctx_t* list = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        list = psl_latest(nullptr);
        if (!list) list = psl_builtin();
    });
    return list;
}

// An IPv4 or IPv6 address: its "suffixes" ("0.0.1" of 127.0.0.1) are other machines' addresses
// too, so no part of it may speak for it.
bool is_ip_address(const std::string& host) {
    if (!host.empty() && host.front() == '[') return true;
    auto parsed = url::parse_host(host, false);
    return parsed && (parsed->kind == url::HostKind::ipv4 || parsed->kind == url::HostKind::ipv6);
}

}  // namespace

std::string PageOrigin::text() const {
    std::string out = scheme + "://" + host;
    if (port != 0) out += ":" + std::to_string(port);
    return out;
}

PageOrigin make_page_origin(std::string_view protocol, std::string_view host, long long port) {
    PageOrigin origin;
    origin.scheme = ascii_lower(protocol);
    origin.host = std::string(host);
    origin.port = (port >= 0 && port <= 65535) ? static_cast<std::uint16_t>(port) : 0;
    return origin;
}

std::size_t public_suffix_length(std::string_view name) {
    if (name.empty() || name == ".") return 0;
    const psl_ctx_t* list = suffix_list();
    std::string text(name);
    // The list cannot hold a name with an embedded NUL; such a name has no suffix we could trust.
    if (text.find('\0') != std::string::npos || !list) return 0;
    const char* suffix = psl_unregistrable_domain(list, text.c_str());
    return suffix ? std::char_traits<char>::length(suffix) : 0;
}

Outcome<std::string> relying_party_id(const PageOrigin& origin, const std::optional<std::string>& requested) {
    const std::string& host = origin.host;
    if (origin.scheme == "https") {
        if (host.empty()) return PasskeyError::SecurityError;
    } else if (origin.scheme == "http") {
        bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]" || ends_with(host, ".localhost");
        if (!loopback) return PasskeyError::SecurityError;
    } else {
        return PasskeyError::SecurityError;
    }
    std::string lowered_host = ascii_lower(host);
    if (!requested) return lowered_host;
    if (requested->empty()) return PasskeyError::SecurityError;
    std::string id = ascii_lower(*requested);
    if (id == lowered_host) return id;
    if (is_ip_address(lowered_host)) return PasskeyError::SecurityError;
    if (!ends_with(lowered_host, id) || lowered_host.size() == id.size() ||
        lowered_host[lowered_host.size() - id.size() - 1] != '.')
        return PasskeyError::SecurityError;
    std::size_t suffix = public_suffix_length(id);
    if (suffix < 1 || id.size() < suffix + 2) return PasskeyError::SecurityError;
    return id;
}

}  // namespace vanu::passkey
