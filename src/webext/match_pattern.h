// Browser-extension match patterns ("<all_urls>", "*://*.example.com/path*"): parsing, matching,
// and translation into the URL patterns WebKit's user scripts accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vanu::webext {

class MatchPattern {
public:
    // Parses with the extension grammar: "<all_urls>", or scheme "://" host path where scheme is
    // "*" (http and https), http, https, ws, wss, file, ftp, data or webkit-extension; host is "*",
    // "*." + domain or an exact host, optionally with ":port" (a port given matches only that port,
    // none matches every port); path is a glob where "*" stands for any run of characters.
    static Result<MatchPattern> parse(std::string_view text);
    static MatchPattern all_urls();

    bool matches_url(std::string_view url) const;
    // True when this pattern matches every URL `other` matches (permission answers).
    bool contains(const MatchPattern& other) const;

    const std::string& text() const { return text_; }
    bool is_all_urls() const { return all_urls_; }
    const std::string& scheme() const { return scheme_; }  // "*" for http and https
    const std::string& host() const { return host_; }      // "" for any host (or file)
    bool match_subdomains() const { return subdomains_; }
    std::optional<std::uint16_t> port() const { return port_; }
    const std::string& path() const { return path_; }

    // The same URLs as WebKit user-content URL patterns (which know neither "<all_urls>" nor ports):
    // a pattern with a port gives its portless form, so callers must guard the port themselves.
    std::vector<std::string> to_webkit_patterns() const;
    bool needs_port_guard() const { return port_.has_value(); }

    bool operator==(const MatchPattern& o) const { return text_ == o.text_; }
    bool operator<(const MatchPattern& o) const { return text_ < o.text_; }

private:
    std::string text_;
    bool all_urls_ = false;
    std::string scheme_;
    std::string host_;
    bool subdomains_ = false;
    std::optional<std::uint16_t> port_;
    std::string path_;
};

// Glob of include_globs/exclude_globs: "*" any run, "?" one character.
bool glob_matches(std::string_view glob, std::string_view text);

}  // namespace vanu::webext
