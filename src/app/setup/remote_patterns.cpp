/*
 * Builds a remote-access pattern from each "web" window entry's URL. An entry that does not parse,
 * or that has no host, a scheme other than http or https, or a host containing wildcard or
 * grouping characters, fails the whole list.
 */
#include "app/setup/remote_patterns.h"

#include <algorithm>

#include "util/url.h"

namespace vanu {

Result<std::vector<std::string>> configured_origin_patterns(const VanuConfig& config) {
    std::vector<std::string> patterns;
    for (const WindowConfig& window : config.windows) {
        if (window.url_type != "web") continue;
        auto parsed = url::parse_url(window.url);
        if (!parsed) return fail(parsed.error());
        auto host = parsed->host_name();
        if (!host || host->empty()) return fail("Remote IPC requires a hostname");
        const std::string scheme = parsed->scheme();
        if (scheme != "http" && scheme != "https") return fail("Remote IPC requires a literal HTTP or HTTPS origin");
        // These characters would act as pattern syntax, so the host would no longer be literal.
        if (host->find_first_of("*?(){}\\") != std::string::npos)
            return fail("Remote IPC requires a literal HTTP or HTTPS origin");
        // The parser drops a port that is the scheme's default.
        std::string port = parsed->port_number() ? ":" + std::to_string(*parsed->port_number()) : "";
        // Puts a backslash before each ':' in the host, so it is not read as the port separator.
        std::string host_part;
        for (char c : *host) {
            if (c == ':') host_part += '\\';
            host_part += c;
        }
        std::string pattern = scheme;
        pattern.append("://").append(host_part).append(port).append("/*");
        // Duplicate origins are dropped, and the first occurrence's place is kept.
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(pattern);
    }
    return patterns;
}

}  // namespace vanu
