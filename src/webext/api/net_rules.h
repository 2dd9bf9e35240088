// Network rules of extensions (declarativeNetRequest) checked as browsers check them and turned
// into WebKit's content-blocker format, which WebKit compiles and applies in the web process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vanu::webext {

// "" when the rule is well formed, else the browsers' text naming the rule.
std::string check_net_rule(const nlohmann::json& rule);

// The content-blocker form of a URL filter ("||ads.example^", "|https://*.gif|"): a regular
// expression WebKit accepts, matching the same addresses.
std::string url_filter_regex(const std::string& filter);

// A regular expression of the rules' dialect in the part of that dialect content blockers take;
// nullopt when it has no such form (alternation, counted repeats, look-arounds...).
std::optional<std::string> webkit_regex(const std::string& regex);
// Whether the regex parses at all.
bool regex_is_valid(const std::string& regex);

struct ContentBlocker {
    nlohmann::json rules = nlohmann::json::array();  // WebKit's content-blocker list
    // Rules the format cannot express: id and the browsers' text. The others still apply.
    std::vector<std::pair<long long, std::string>> refused;
};

// The content blocker for one extension's enabled rules (of every ruleset, each already checked):
// ordered by priority, since a later ignore-previous-rules is how an allow wins over a block.
ContentBlocker content_blocker_for(const std::vector<nlohmann::json>& rules);

}  // namespace vanu::webext
