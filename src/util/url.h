// Stopgap URL parsing until the WHATWG parser lands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu::url {

class Url {
public:
    std::string href() const { return href_; }
    std::string scheme() const { return scheme_; }
    std::optional<std::string> host_name() const { return host_; }
    std::optional<std::uint16_t> port_number() const { return port_; }
    std::uint16_t effective_port() const;
    std::string origin() const;

    std::string scheme_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string href_;
};

Result<Url> parse_url(std::string_view input, const Url* base = nullptr);
bool same_origin(const Url& a, const Url& b);

}  // namespace vanu::url
