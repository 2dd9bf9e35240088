#include "webext/match_pattern.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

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
// Glob matching as the set of glob positions reached so far, advanced one character of the text at
// a time, 64 positions a word: the work is the text's length times the glob's length / 64 whatever
// the stars, where backtracking is quadratic on globs and addresses that extensions and pages
// choose. Match-pattern paths know only "*" as a wildcard; there "?" is a literal.
bool wildcard_matches(std::string_view glob, std::string_view text, bool question_mark_is_wildcard) {
    std::string g;  // runs of stars collapsed: "**" means what "*" means
    g.reserve(glob.size());
    for (char c : glob)
        if (c != '*' || g.empty() || g.back() != '*') g.push_back(c);

    // Position i: the first i characters of g are matched; g.size() is the whole glob.
    const size_t words = (g.size() + 1 + 63) / 64;
    // Masks of positions, `words` each: [0] stars, [1] positions any character passes, then one
    // for each distinct literal of the glob; a character the glob lacks passes only those two.
    std::vector<std::uint64_t> masks(2 * words);
    std::array<size_t, 256> literal_mask{};  // 0: the glob has no such literal
    auto mark = [&](size_t mask, size_t i) { masks[mask * words + i / 64] |= std::uint64_t{1} << (i % 64); };
    for (size_t i = 0; i < g.size(); ++i) {
        const auto c = static_cast<unsigned char>(g[i]);
        if (g[i] == '*') {
            mark(0, i);
        } else if (question_mark_is_wildcard && g[i] == '?') {
            mark(1, i);
        } else {
            if (!literal_mask[c]) {
                literal_mask[c] = masks.size() / words;
                masks.resize(masks.size() + words);
            }
            mark(literal_mask[c], i);
        }
    }
    const std::uint64_t* stars = masks.data();
    const std::uint64_t* any = masks.data() + words;

    // A star also stands for nothing: from a star's position the next is reached at once (never a
    // star itself, as runs are collapsed).
    auto past_stars = [&](std::vector<std::uint64_t>& at) {
        std::uint64_t carry = 0;
        for (size_t w = 0; w < words; ++w) {
            const std::uint64_t on_star = at[w] & stars[w];
            at[w] |= (on_star << 1) | carry;
            carry = on_star >> 63;
        }
    };
    std::vector<std::uint64_t> now(words), next(words);
    now[0] = 1;
    past_stars(now);
    for (char ch : text) {
        const size_t literal = literal_mask[static_cast<unsigned char>(ch)];
        const std::uint64_t* same = literal ? masks.data() + literal * words : nullptr;
        std::uint64_t carry = 0, alive = 0;
        for (size_t w = 0; w < words; ++w) {
            const std::uint64_t step = now[w] & (any[w] | (same ? same[w] : 0));
            next[w] = (step << 1) | carry | (now[w] & stars[w]);
            carry = step >> 63;
            alive |= next[w];
        }
        if (!alive) return false;
        past_stars(next);
        now.swap(next);
    }
    return (now[g.size() / 64] >> (g.size() % 64)) & 1;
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
