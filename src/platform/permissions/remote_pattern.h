// Remote address patterns ("scheme://host[:port]/*") and the origins they are matched against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu::platform {

// The origin of the document that made a call: scheme lower-cased, host as the engine reports it
// (IPv6 literals keep their brackets), port 0 when the address names none (the scheme's default).
struct FrameOrigin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
};

// The port a connection to the origin uses: the explicit port, else 80 for http and 443 for https,
// else 0.
std::uint16_t effective_port(std::string_view scheme, std::uint16_t port);

// A remote address pattern "scheme://host[:port]/*". IPv6 hosts are written in brackets with each
// ":" escaped as "\:". Matching compares scheme, host and effective port exactly.
class RemotePattern {
public:
    static Result<RemotePattern> parse(std::string_view pattern);
    bool matches(const FrameOrigin& origin) const;
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }  // unescaped; IPv6 in brackets
    std::uint16_t port() const { return port_; }       // effective port

private:
    std::string scheme_;
    std::string host_;
    std::uint16_t port_ = 0;
};

}  // namespace vanu::platform
