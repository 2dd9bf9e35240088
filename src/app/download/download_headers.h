// The request headers of one download hop: the Cookie value from the web view's store, the page's
// user agent and the Referer derived from the page address, hop by hop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/cookies.h"
#include "util/url.h"

namespace vanu::download {

// Bytes a header value may carry: tab, space and every byte from 0x21 up except DEL.
bool is_valid_header_value(std::string_view value);
// Tab, space and the visible ASCII characters only.
bool is_visible_ascii(std::string_view value);

// The page address, parsed, when the web view's current address is http or https and has the same
// origin; otherwise none.
std::optional<url::Url> trusted_page_url(const std::optional<std::string>& page_url,
                                         const std::optional<std::string>& current_url);

// For a host that is an IP address: of all the store's cookies, those whose domain is that address,
// allowed over the address's scheme, unexpired at `now` (Unix seconds) and path-matching, the
// longest path first (equal lengths keep the store's order).
std::vector<platform::Cookie> cookies_for_ip_host(const std::vector<platform::Cookie>& all, const url::Url& address,
                                                  std::int64_t now);

// The Cookie header value for a request to `address`, or none (no cookies, or a store that cannot
// be read). IP hosts are matched here (cookies_for_ip_host); other hosts ask the store.
std::optional<std::string> cookie_header_for_url(platform::CookieSource& cookies, const url::Url& address);

struct DownloadHeaders {
    std::optional<std::string> cookie;
    std::optional<std::string> user_agent;
    std::optional<std::string> referer;
};

// The headers of one hop. The Referer, from a source address of http or https to an http or https
// request, without credentials and fragment: the whole source for the same origin, the source's
// origin and "/" for another origin, nothing from https to http.
DownloadHeaders build_download_headers(const std::optional<std::string>& cookie,
                                       const std::optional<std::string>& user_agent,
                                       const std::optional<std::string>& referer_source, const url::Url& request);

}  // namespace vanu::download
