#include "webext/match_pattern.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "util/url.h"

namespace vanu::webext {
namespace {

constexpr std::array<std::string_view, 9> kSchemes = {"*",   "http", "https",           "ws", "wss", "file",
                                                      "ftp", "data", "webkit-extension"};

bool wildcard_scheme_covers(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

bool all_urls_covers(std::string_view scheme) {
    return wildcard_scheme_covers(scheme) || scheme == "file" || scheme == "ftp";
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

}  // namespace

namespace {
// Iterative wildcard match with one backtrack point: linear enough for URLs. Match-pattern paths
// know only "*" as a wildcard; there "?" is a literal.
bool wildcard_matches(std::string_view glob, std::string_view text, bool question_mark_is_wildcard) {
    size_t g = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        const bool one =
            g < glob.size() && glob[g] != '*' && (glob[g] == text[t] || (question_mark_is_wildcard && glob[g] == '?'));
        if (one) {
            ++g;
            ++t;
        } else if (g < glob.size() && glob[g] == '*') {
            star = g++;
            mark = t;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

bool path_glob_matches(std::string_view glob, std::string_view text) { return wildcard_matches(glob, text, false); }
}  // namespace

bool glob_matches(std::string_view glob, std::string_view text) { return wildcard_matches(glob, text, true); }

MatchPattern MatchPattern::all_urls() {
    MatchPattern p;
    p.text_ = "<all_urls>";
    p.all_urls_ = true;
    p.scheme_ = "*";
    p.subdomains_ = true;
    p.path_ = "/*";
    return p;
}

Result<MatchPattern> MatchPattern::parse(std::string_view text) {
    if (text == "<all_urls>") return all_urls();
    MatchPattern p;
    p.text_ = std::string(text);
    const size_t sep = text.find("://");
    if (sep == std::string_view::npos) return Error{"Missing \"://\""};
    p.scheme_ = lower(text.substr(0, sep));
    if (std::find(kSchemes.begin(), kSchemes.end(), p.scheme_) == kSchemes.end())
        return Error{"Unsupported scheme \"" + p.scheme_ + "\""};
    std::string_view rest = text.substr(sep + 3);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return Error{"Missing path"};
    std::string_view host = rest.substr(0, slash);
    p.path_ = std::string(rest.substr(slash));
    if (p.scheme_ == "file") {
        if (!host.empty() && host != "*") return Error{"A file pattern has no host"};
        p.subdomains_ = true;
        return p;
    }
    if (host.empty()) return Error{"Missing host"};
    // A port: after the last ':' that is outside an IPv6 literal.
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        std::string_view port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (port != "*") {
            unsigned value = 0;
            auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
                return Error{"Invalid port"};
            p.port_ = static_cast<std::uint16_t>(value);
        }
    }
    if (host == "*") {
        p.subdomains_ = true;
        return p;
    }
    if (host.starts_with("*.")) {
        p.subdomains_ = true;
        host.remove_prefix(2);
    }
    if (host.empty() || host.find('*') != std::string_view::npos) return Error{"Invalid host wildcard"};
    p.host_ = lower(host);
    return p;
}

bool MatchPattern::matches_url(std::string_view text) const {
    auto parsed = url::parse_url(text);
    if (!parsed) return false;
    const url::Url& u = *parsed;
    const std::string& scheme = u.scheme();
    if (all_urls_) {
        if (!all_urls_covers(scheme)) return false;
    } else if (scheme_ == "*") {
        if (!wildcard_scheme_covers(scheme)) return false;
    } else if (scheme != scheme_) {
        return false;
    }
    if (!all_urls_ && scheme != "file") {
        const std::string hostname = u.hostname();
        if (!host_.empty()) {
            const bool exact = hostname == host_;
            const bool sub = subdomains_ && hostname.size() > host_.size() + 1 && hostname.ends_with(host_) &&
                             hostname[hostname.size() - host_.size() - 1] == '.';
            if (!exact && !sub) return false;
        }
        if (port_ && u.effective_port() != port_) return false;
    }
    if (u.has_opaque_path()) return path_ == "/*" || path_glob_matches(path_, u.pathname());
    return path_glob_matches(path_, u.pathname() + u.search());
}

bool MatchPattern::contains(const MatchPattern& other) const {
    if (all_urls_) return other.all_urls_ || all_urls_covers(other.scheme_) || other.scheme_ == "*";
    if (other.all_urls_) return false;
    if (scheme_ == "*") {
        if (other.scheme_ != "*" && !wildcard_scheme_covers(other.scheme_)) return false;
    } else if (scheme_ != other.scheme_) {
        return false;
    }
    if (!host_.empty()) {
        if (other.host_.empty()) return false;
        if (other.subdomains_ && !subdomains_) return false;
        const bool exact = other.host_ == host_;
        const bool sub = subdomains_ && other.host_.size() > host_.size() + 1 && other.host_.ends_with("." + host_);
        if (!exact && !sub) return false;
    }
    if (port_ && other.port_ != port_) return false;
    return path_glob_matches(path_, other.path_);
}

std::vector<std::string> MatchPattern::to_webkit_patterns() const {
    if (all_urls_) return {"http://*/*", "https://*/*", "file:///*", "ftp://*/*"};
    std::string host;
    if (scheme_ != "file") host = host_.empty() ? "*" : (subdomains_ ? "*." + host_ : host_);
    // WebKit's "*" scheme is not limited to the web schemes.
    std::vector<std::string> schemes;
    if (scheme_ == "*") {
        schemes = {"http", "https"};
    } else {
        schemes = {scheme_};
    }
    std::vector<std::string> out;
    out.reserve(schemes.size());
    for (const auto& s : schemes) {
        std::string pattern = s;
        pattern.append("://").append(host).append(path_);
        out.push_back(std::move(pattern));
    }
    return out;
}

}  // namespace vanu::webext
