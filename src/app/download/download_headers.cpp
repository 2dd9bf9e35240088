/*
 * Builds the Cookie, User-Agent and Referer values sent with a download request. Cookies for
 * ordinary hosts come from the store's own URL matching. Hosts that are IP literals are matched
 * here against the full cookie list by address bytes, scheme, expiry and path. The page address
 * serves as a Referer source only when it shares an origin with the web view's current http or
 * https address, and each value passes the header byte check before it is used.
 */
#include "app/download/download_headers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace vanu::download {
namespace {

bool is_http_or_https(const url::Url& address) { return address.scheme() == "http" || address.scheme() == "https"; }

// Removes every bracket from both ends, so "[::1]" becomes "::1" for inet_pton.
std::string_view strip_brackets(std::string_view text) {
    while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
    return text;
}

// Family plus raw bytes: IPv4 fills the first 4 bytes and leaves the rest zero, so comparing whole
// structs compares addresses, and "::1" and "0:0::1" compare equal.
struct IpAddress {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
};

std::optional<IpAddress> read_ip(std::string_view text) {
    std::string owned(text);
    // An embedded NUL would let inet_pton read a shorter text than the one checked.
    if (owned.find('\0') != std::string::npos) return std::nullopt;
    IpAddress ip;
    if (::inet_pton(AF_INET, owned.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET;
        return ip;
    }
    if (::inet_pton(AF_INET6, owned.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET6;
        return ip;
    }
    return std::nullopt;
}

// A cookie path not starting with '/' counts as "/". "/docs" matches "/docs" and "/docs/a" but not
// "/docsx"; "/docs/" matches "/docs/a" through its trailing slash.
bool path_matches(const std::string& cookie_path_own, const std::string& request_path) {
    std::string cookie_path = cookie_path_own.starts_with('/') ? cookie_path_own : "/";
    if (cookie_path == request_path) return true;
    if (!request_path.starts_with(cookie_path)) return false;
    return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 text is allowed; only the other control bytes and DEL
        // are refused.
        return b == '\t' || (b >= 0x20 && b != 0x7F);
    });
}

bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b < 0x7F);
    });
}

std::optional<url::Url> trusted_page_url(const std::optional<std::string>& page_url,
                                         const std::optional<std::string>& current_url) {
    // Only the page address is returned; the current address just vouches for it and must itself
    // be http or https.
    if (!page_url || !current_url) return std::nullopt;
    auto page = url::parse_url(*page_url);
    if (!page) return std::nullopt;
    auto current = url::parse_url(*current_url);
    if (!current || !is_http_or_https(*current)) return std::nullopt;
    if (!url::same_origin(*page, *current)) return std::nullopt;
    return std::move(*page);
}

std::vector<platform::Cookie> cookies_for_ip_host(const std::vector<platform::Cookie>& all, const url::Url& address,
                                                  std::int64_t now) {
    std::vector<platform::Cookie> kept;
    auto host_text = address.host_name();
    if (!host_text) return kept;
    auto host = read_ip(strip_brackets(*host_text));
    if (!host) return kept;
    const bool https = address.scheme() == "https";
    const std::string path = address.pathname();
    for (const platform::Cookie& cookie : all) {
        if (cookie.domain.empty()) continue;
        std::string_view domain = cookie.domain;
        if (domain.starts_with('.')) domain.remove_prefix(1);
        auto domain_ip = read_ip(strip_brackets(domain));
        if (!domain_ip || !(*domain_ip == *host)) continue;
        if (cookie.secure && !https) continue;
        // An expiry below 1, or not after `now`, drops the cookie; a cookie without an expiry is
        // kept.
        if (cookie.expires && (*cookie.expires < 1 || *cookie.expires <= now)) continue;
        if (!path_matches(cookie.path, path)) continue;
        kept.push_back(cookie);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const platform::Cookie& a, const platform::Cookie& b) {
        // An empty path sorts as length 1, the same as "/".
        auto length = [](const platform::Cookie& c) { return c.path.empty() ? std::size_t{1} : c.path.size(); };
        return length(a) > length(b);
    });
    return kept;
}

std::optional<std::string> cookie_header_for_url(platform::CookieSource& cookies, const url::Url& address) {
    std::optional<std::vector<platform::Cookie>> chosen;
    auto host_text = address.host_name();
    if (host_text && read_ip(strip_brackets(*host_text))) {
        auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // A clock before the epoch gives no header rather than matching expiries against a
        // negative time.
        if (seconds < 0) return std::nullopt;
        auto all = cookies.all_cookies();
        if (!all) return std::nullopt;
        chosen = cookies_for_ip_host(*all, address, seconds);
    } else {
        chosen = cookies.cookies_for_url(address.href());
        if (!chosen) return std::nullopt;
    }
    if (chosen->empty()) return std::nullopt;
    std::string header;
    for (const platform::Cookie& cookie : *chosen) {
        if (!header.empty()) header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    // Names and values are joined unchecked, so the whole line is checked once; a single bad byte
    // drops every cookie.
    if (!is_valid_header_value(header)) return std::nullopt;
    return header;
}

DownloadHeaders build_download_headers(const std::optional<std::string>& cookie,
                                       const std::optional<std::string>& user_agent,
                                       const std::optional<std::string>& referer_source, const url::Url& request) {
    DownloadHeaders headers;
    headers.cookie = cookie;
    if (user_agent && is_valid_header_value(*user_agent)) headers.user_agent = user_agent;
    if (!referer_source || !is_http_or_https(request)) return headers;
    auto source = url::parse_url(*referer_source);
    if (!source || !is_http_or_https(*source)) return headers;
    // Credentials and fragment are cleared before either Referer form below is taken.
    source->record.username.clear();
    source->record.password.clear();
    source->record.fragment.reset();
    std::string referer;
    if (url::same_origin(*source, request)) {
        referer = source->href();
    } else if (source->scheme() == "https" && request.scheme() == "http") {
        return headers;
    } else {
        referer = source->origin() + "/";
    }
    if (is_valid_header_value(referer)) headers.referer = std::move(referer);
    return headers;
}

}  // namespace vanu::download
