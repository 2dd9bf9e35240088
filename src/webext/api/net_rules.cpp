/*
 * Declarative net request rules of the block, allow, allowAllRequests and upgradeScheme kinds are
 * turned here into WebKit content-blocker entries. check_net_rule vets one rule and returns its
 * first error text, or "" when it is accepted. translate turns an accepted rule into trigger and
 * action entries, and url_filter_regex and webkit_regex rewrite its address condition into the
 * narrower expression language those triggers take. content_blocker_for checks and translates a
 * whole list, records each refused rule's id with its reason, and orders the entries so that the
 * rule meant to win comes last, since an ignore-previous-rules entry only undoes entries before
 * it.
 */
#include "webext/api/net_rules.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

namespace vanu::webext {

using nlohmann::json;

namespace {

// Every resource type the rules name, with what WebKit calls it; frames are documents that
// differ in where they load.
const std::vector<std::pair<std::string, std::string>>& resource_types() {
    // The order matters: translate collects WebKit's names in this order, check_net_rule takes
    // only these names, and its size bounds the check of exclusions that leave nothing.
    static const std::vector<std::pair<std::string, std::string>> types = {
        {"main_frame", "document"}, {"sub_frame", "document"},   {"stylesheet", "style-sheet"},
        {"script", "script"},       {"image", "image"},          {"font", "font"},
        {"object", "other"},        {"xmlhttprequest", "fetch"}, {"ping", "ping"},
        {"csp_report", "ping"},     {"media", "media"},          {"websocket", "websocket"},
        {"webtransport", "other"},  {"webbundle", "other"},      {"other", "other"},
    };
    return types;
}

// The one character class WebKit takes for the separator of URL filters: anything but a letter,
// a digit and _ - . %.
constexpr const char* kSeparator = "[^a-zA-Z0-9_.%-]";
// Scheme, then the host or any of its subdomains.
constexpr const char* kHostStart = "^[^:/?#]+://([^/?#]*\\.)?";

// Used to refuse non-ASCII domains, filters and regexes.
bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lowercases byte by byte; domains here are ASCII, since check_net_rule refuses any other.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Puts a backslash before each regex metacharacter in the list, '/' included: "a.b/c" becomes
// "a\.b\/c". '-' and ':' pass unchanged.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".+*?()[]{}\\$|^/").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The id is given as 0 when it is missing or not an integer.
std::string rule_text(const json& rule, const std::string& what) {
    const long long id = rule.contains("id") && rule["id"].is_number_integer() ? rule["id"].get<long long>() : 0;
    return "Rule with id " + std::to_string(id) + " " + what;
}

// Empty when the key is missing or not an array; non-string entries are skipped.
std::vector<std::string> strings_of(const json& condition, const char* key) {
    std::vector<std::string> out;
    if (condition.contains(key) && condition[key].is_array())
        for (const auto& item : condition[key])
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// The addresses a condition matches, as content-blocker expressions: one for each request
// domain, since the format has no alternation. nullopt when they cannot be written in it.
std::optional<std::vector<std::string>> url_expressions(const json& condition) {
    const bool has_filter = condition.contains("urlFilter");
    const bool has_regex = condition.contains("regexFilter");
    std::string body;  // the filter's expression
    if (has_filter) body = url_filter_regex(condition["urlFilter"].get<std::string>());
    if (has_regex) {
        // Replaces the urlFilter's body; check_net_rule refuses a rule with both.
        auto converted = webkit_regex(condition["regexFilter"].get<std::string>());
        if (!converted) return std::nullopt;
        body = *converted;
    }
    const auto domains = strings_of(condition, "requestDomains");
    // Without request domains there is one expression, ".*" when there is no filter either.
    if (domains.empty()) return std::vector<std::string>{body.empty() ? ".*" : body};
    std::vector<std::string> out;
    const std::string filter = has_filter ? condition["urlFilter"].get<std::string>() : "";
    for (const auto& given : domains) {
        const std::string domain = lower(given);
        const std::string host = kHostStart + escape(domain) + "[:/]";
        if (body.empty()) {
            out.push_back(host);
        } else if (filter.rfind("||", 0) == 0) {
            // Both name hosts: the narrower one decides, and hosts apart match nothing.
            const std::size_t end = filter.find_first_of("^/*:?|", 2);
            const std::string named = lower(filter.substr(2, end == std::string::npos ? std::string::npos : end - 2));
            const std::string rest = end == std::string::npos ? "" : filter.substr(end);
            auto within = [](const std::string& inner, const std::string& outer) {
                return inner == outer ||
                       (inner.size() > outer.size() &&
                        inner.compare(inner.size() - outer.size() - 1, std::string::npos, "." + outer) == 0);
            };
            // Filter "||ads.example.com^" with domain example.com keeps the filter's own
            // expression; filter "||example.com/x" with domain cdn.example.com becomes the
            // expression of "||cdn.example.com/x".
            if (within(named, domain))
                out.push_back(body);
            else if (within(domain, named) && (rest.empty() || rest[0] != '*'))
                out.push_back(url_filter_regex(std::string("||").append(domain).append(rest)));
        } else if (body[0] == '^') {
            return std::nullopt;  // anchored at the start of the address and at its host at once
        } else {
            // The filter then matches after the host, the part that differs between requests.
            out.push_back(std::string(host).append(".*").append(body));
        }
    }
    return out;
}

struct Translated {
    std::vector<json> entries;
    bool allows = false;  // an allow of any kind: order then matters beyond the rule's own entries
    // Set when the rule added ignore-previous-rules entries for excluded domains or initiators.
    bool excludes = false;
};

// Expects a rule that check_net_rule accepted, since it reads the action type without checking it.
// It fails only when url_expressions does. Each entry pairs one trigger variant for the resource
// types with one address expression.
std::optional<Translated> translate(const json& rule) {
    const json condition = rule.contains("condition") ? rule["condition"] : json::object();
    const std::string type = rule["action"]["type"].get<std::string>();
    auto urls = url_expressions(condition);
    if (!urls) return std::nullopt;

    json base = json::object();
    if (condition.value("isUrlFilterCaseSensitive", false)) base["url-filter-is-case-sensitive"] = true;
    const std::string domain_type = condition.value("domainType", "");
    if (domain_type == "firstParty") base["load-type"] = json::array({"first-party"});
    if (domain_type == "thirdParty") base["load-type"] = json::array({"third-party"});
    // Each domain with a leading "*", so that its subdomains count too.
    auto patterns = [](const std::vector<std::string>& domains) {
        json out = json::array();
        for (const auto& d : domains) out.push_back("*" + lower(d));
        return out;
    };
    const auto initiators = strings_of(condition, "initiatorDomains");
    const auto not_initiators = strings_of(condition, "excludedInitiatorDomains");
    const auto not_requests = strings_of(condition, "excludedRequestDomains");
    // Only one of the two is set on the base trigger; when both lists are given, the excluded
    // initiators are let through in the exclusions below.
    if (!initiators.empty())
        base["if-domain"] = patterns(initiators);
    else if (!not_initiators.empty())
        base["unless-domain"] = patterns(not_initiators);

    std::set<std::string> names;
    if (condition.contains("resourceTypes")) {
        for (const auto& t : strings_of(condition, "resourceTypes")) names.insert(t);
    } else {
        for (const auto& [name, webkit] : resource_types())
            if (name != "main_frame") names.insert(name);
    }
    for (const auto& t : strings_of(condition, "excludedResourceTypes")) names.erase(t);
    const bool top = names.count("main_frame") > 0;
    const bool child = names.count("sub_frame") > 0;
    json others = json::array();
    for (const auto& [name, webkit] : resource_types())
        if (names.count(name) && webkit != "document" &&
            std::find(others.begin(), others.end(), webkit) == others.end())
            others.push_back(webkit);
    // Trigger variants for the resource types: documents split by frame when only one kind is meant.
    std::vector<json> kinds;
    // Example: resourceTypes ["main_frame", "script"] gives one variant of resource-type
    // ["script"] and one of document limited to top-frame; with both frames, document joins the
    // others and no split is needed.
    if (top && child) others.push_back("document");
    if (!others.empty()) kinds.push_back({{"resource-type", others}});
    if (top != child)
        kinds.push_back({{"resource-type", json::array({"document"})},
                         {"load-context", json::array({top ? "top-frame" : "child-frame"})}});

    Translated out;
    auto add = [&](json trigger, const char* action) {
        out.entries.push_back({{"trigger", std::move(trigger)}, {"action", {{"type", action}}}});
    };
    // check_net_rule allows only frame types here. The frames themselves are allowed first, then
    // everything loaded while their address is the top or frame address, for which the initiator
    // domains are dropped.
    if (type == "allowAllRequests") {
        out.allows = true;
        json frames = json::array();
        for (const auto& url : *urls) frames.push_back(url);
        // No addresses when every request domain lies apart from the filter's host; the rule then
        // adds nothing, though it still counts as an allow.
        if (frames.empty()) return out;
        // The page itself, then everything it and its frames load.
        for (const auto& kind : kinds)
            for (const auto& url : *urls) {
                json trigger = base;
                trigger.update(kind);
                trigger["url-filter"] = url;
                add(trigger, "ignore-previous-rules");
            }
        json trigger = base;
        trigger.erase("if-domain");
        trigger.erase("unless-domain");
        trigger["url-filter"] = ".*";
        // Only main_frame uses if-top-url and only sub_frame if-frame-url; with both, a second
        // entry below adds the frame form.
        trigger[top ? "if-top-url" : "if-frame-url"] = frames;
        add(trigger, "ignore-previous-rules");
        if (top && child) {
            trigger.erase("if-top-url");
            trigger["if-frame-url"] = frames;
            add(trigger, "ignore-previous-rules");
        }
        return out;
    }
    for (const auto& kind : kinds)
        for (const auto& url : *urls) {
            json trigger = base;
            trigger.update(kind);
            trigger["url-filter"] = url;
            if (type == "block") {
                add(trigger, "block");
            } else if (type == "allow") {
                out.allows = true;
                add(trigger, "ignore-previous-rules");
            } else if (type == "upgradeScheme") {
                // Only the rule of the highest priority acts: a lower block gives way.
                add(trigger, "ignore-previous-rules");
                add(trigger, "make-https");
            }
        }
    // What the format cannot exclude is let through again right after the rule: an
    // ignore-previous-rules for the excluded hosts and initiators.
    std::vector<json> exclusions;
    // Each excluded request domain becomes a host expression, in the style of url_expressions.
    for (const auto& domain : not_requests) {
        json trigger = base;
        trigger["url-filter"] = kHostStart + escape(lower(domain)) + "[:/]";
        exclusions.push_back(trigger);
    }
    // Excluded initiators alone already went into unless-domain; only beside an initiator list do
    // they need entries of their own.
    if (!initiators.empty() && !not_initiators.empty()) {
        for (const auto& url : *urls) {
            json trigger = base;
            trigger["if-domain"] = patterns(not_initiators);
            trigger["url-filter"] = url;
            exclusions.push_back(trigger);
        }
    }
    // Every exclusion gets every resource variant and comes after the rule's own entries, so it
    // undoes them.
    for (auto& trigger : exclusions)
        for (const auto& kind : kinds) {
            json t = trigger;
            t.update(kind);
            add(t, "ignore-previous-rules");
            out.excludes = true;
        }
    return out;
}

}  // namespace

// "||" anchors at the host or any of its subdomains, a leading '|' at the start of the address,
// and a trailing '|' at its end. "*" becomes ".*" and "^" a separator. Example: "||example.com^"
// gives kHostStart, "example\.com" and "([^a-zA-Z0-9_.%-].*)?$", which matches "example.com/x" and
// "example.com" but not "example.community".
std::string url_filter_regex(const std::string& filter) {
    std::string out;
    std::size_t begin = 0, end = filter.size();
    if (filter.rfind("||", 0) == 0) {
        out = kHostStart;
        begin = 2;
    } else if (filter.rfind('|', 0) == 0) {
        out = "^";
        begin = 1;
    }
    // Requiring end > begin keeps a lone "|" from being read as both anchors.
    const bool anchored_end = end > begin && filter[end - 1] == '|';
    if (anchored_end) --end;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = filter[i];
        if (c == '*') {
            out += ".*";
        } else if (c == '^') {
            // A separator, or the end of the address when the filter ends with it.
            if (i + 1 == end) return out + "(" + kSeparator + (anchored_end ? ")?$" : ".*)?$");
            out += kSeparator;
        } else {
            out += escape(std::string(1, c));
        }
    }
    if (anchored_end) out += '$';
    // A filter of nothing but anchors and no body, such as "||", gives ".*" when nothing was
    // written.
    return out.empty() ? ".*" : out;
}

// Rewrites a regex into the subset that content blockers take. \d and \w become classes, as do \D
// and \W outside classes; "(?:" becomes a plain group; a lazy quantifier loses its '?'. Non-ASCII
// text, alternation, braces, inner anchors, other escaped letters or digits, and other "(?" groups
// are refused. Example: "(?:ab)+?\d$" becomes "(ab)+[0-9]$".
std::optional<std::string> webkit_regex(const std::string& regex) {
    if (!is_ascii(regex)) return std::nullopt;
    std::string out;
    bool in_class = false, after_quantifier = false;
    for (std::size_t i = 0; i < regex.size(); ++i) {
        const char c = regex[i];
        // The quantifier mark lasts for one character only: it tells whether a '?' directly
        // follows a quantifier.
        const bool quantifier_before = std::exchange(after_quantifier, false);
        if (c == '\\') {
            if (i + 1 >= regex.size()) return std::nullopt;
            const char n = regex[++i];
            const char* klass = n == 'd' ? "0-9" : n == 'w' ? "a-zA-Z0-9_" : nullptr;
            if (klass) {
                // Inside a class only the range is written: "[\d_]" becomes "[0-9_]".
                out += in_class ? std::string(klass) : "[" + std::string(klass) + "]";
            } else if ((n == 'D' || n == 'W') && !in_class) {
                out += std::string("[^") + (n == 'D' ? "0-9" : "a-zA-Z0-9_") + "]";
            } else if (std::isalnum(static_cast<unsigned char>(n))) {
                return std::nullopt;  // back-references, boundaries, other classes
            } else {
                out += '\\';
                out += n;
            }
            continue;
        }
        if (in_class) {
            // A ']' just after "[" or "[^" is a literal, so "[]a]" stays one class.
            if (c == ']' && out.back() != '[' && out.compare(out.size() - 2, 2, "[^") != 0) in_class = false;
            out += c;
            continue;
        }
        switch (c) {
            case '[': in_class = true; break;
            case '|':
            case '{': return std::nullopt;
            case '^':
                // A '^' inside a class is handled above, so "[^a]" passes.
                if (i != 0) return std::nullopt;
                break;
            case '$':
                if (i + 1 != regex.size()) return std::nullopt;
                break;
            case '(':
                if (regex.compare(i, 3, "(?:") == 0) {
                    i += 2;
                } else if (i + 1 < regex.size() && regex[i + 1] == '?') {
                    return std::nullopt;
                }
                break;
            case '*':
            case '+':
            case '?':
                // A lazy quantifier matches the same addresses as a greedy one.
                if (c == '?' && quantifier_before) continue;
                after_quantifier = true;
                break;
            default: break;
        }
        out += c;
    }
    // An unclosed class or an empty result is refused.
    if (in_class || out.empty()) return std::nullopt;
    return out;
}

// Compiled with GLib only to tell whether the text is a valid regex; the compiled form is dropped.
bool regex_is_valid(const std::string& regex) {
    GRegex* compiled = g_regex_new(regex.c_str(), G_REGEX_NO_AUTO_CAPTURE, GRegexMatchFlags(0), nullptr);
    if (!compiled) return false;
    g_regex_unref(compiled);
    return true;
}

// Checks in a fixed order and reports only the first failure; an accepted rule is also one that
// translate can express.
std::string check_net_rule(const json& rule) {
    if (!rule.is_object() || !rule.contains("id") || !rule["id"].is_number_integer())
        return rule_text(rule, "is not a valid rule.");
    if (rule["id"].get<long long>() < 1) return rule_text(rule, "must have a positive \"id\" value.");
    if (rule.contains("priority") && (!rule["priority"].is_number_integer() || rule["priority"].get<long long>() < 1))
        return rule_text(rule, "must have a positive \"priority\" value.");
    if (!rule.contains("action") || !rule["action"].is_object() || !rule["action"].contains("type") ||
        !rule["action"]["type"].is_string())
        return rule_text(rule, "is not a valid rule.");
    const std::string type = rule["action"]["type"].get<std::string>();
    if (type == "redirect" || type == "modifyHeaders")
        return rule_text(rule, "uses the \"" + type + "\" action, which is not supported.");
    if (type != "block" && type != "allow" && type != "allowAllRequests" && type != "upgradeScheme")
        return rule_text(rule, "is not a valid rule.");
    const json condition = rule.contains("condition") ? rule["condition"] : json::object();
    if (!condition.is_object()) return rule_text(rule, "is not a valid rule.");
    for (const char* key : {"urlFilter", "regexFilter", "domainType"})
        if (condition.contains(key) && !condition[key].is_string()) return rule_text(rule, "is not a valid rule.");
    for (const char* key : {"requestDomains", "excludedRequestDomains", "initiatorDomains", "excludedInitiatorDomains",
                            "resourceTypes", "excludedResourceTypes"}) {
        if (!condition.contains(key)) continue;
        const json& list = condition[key];
        if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const json& v) { return v.is_string(); }))
            return rule_text(rule, "is not a valid rule.");
        // The excluded lists may be empty; the others would match nothing, which is surely a mistake.
        if (list.empty() && std::string_view(key).rfind("excluded", 0) != 0)
            return rule_text(rule, "cannot have an empty list as the value for \"" + std::string(key) + "\" key.");
        for (const auto& item : list) {
            const std::string text = item.get<std::string>();
            if (!is_ascii(text))
                return rule_text(rule, "cannot have non-ascii characters as part of \"" + std::string(key) + "\" key.");
            // The substring matches both resourceTypes and excludedResourceTypes, whose entries
            // must all be known types.
            if (std::string_view(key).find("esourceTypes") != std::string_view::npos &&
                std::none_of(resource_types().begin(), resource_types().end(),
                             [&](const auto& t) { return t.first == text; }))
                return rule_text(rule, "is not a valid rule.");
        }
    }
    if (condition.contains("urlFilter") && condition.contains("regexFilter"))
        return rule_text(rule, "can only specify one of \"urlFilter\" or \"regexFilter\" keys.");
    if (condition.contains("urlFilter")) {
        const std::string filter = condition["urlFilter"].get<std::string>();
        if (filter.empty()) return rule_text(rule, "cannot have an empty value for \"urlFilter\" key.");
        if (!is_ascii(filter)) return rule_text(rule, "cannot have non-ascii characters as part of \"urlFilter\" key.");
        if (filter.rfind("||*", 0) == 0)
            return rule_text(rule, "has an invalid value for \"urlFilter\" key: \"||*\" is not allowed at its start.");
    }
    if (condition.contains("regexFilter")) {
        const std::string regex = condition["regexFilter"].get<std::string>();
        if (regex.empty()) return rule_text(rule, "cannot have an empty value for \"regexFilter\" key.");
        if (!regex_is_valid(regex)) return rule_text(rule, "specified an invalid regex for \"regexFilter\" key.");
        if (!webkit_regex(regex))
            return rule_text(rule, "specified a more complex regex than allowed as part of the \"regexFilter\" key.");
    }
    const auto types = strings_of(condition, "resourceTypes");
    const auto excluded = strings_of(condition, "excludedResourceTypes");
    for (const auto& t : types)
        if (std::find(excluded.begin(), excluded.end(), t) != excluded.end())
            return rule_text(rule, "includes and excludes the same resource.");
    // An empty resourceTypes already fails above, so this mostly catches an absent key or a type
    // other than a frame.
    if (type == "allowAllRequests" && (types.empty() || std::any_of(types.begin(), types.end(), [](const auto& t) {
                                           return t != "main_frame" && t != "sub_frame";
                                       })))
        return rule_text(rule,
                         "is an \"allowAllRequests\" rule and must specify the \"resourceTypes\" key. It may only "
                         "include the \"main_frame\" and \"sub_frame\" resource types.");
    // A quick bound: there are 15 types and 14 without main_frame, so only 14 or more exclusions
    // can leave nothing. The set is still worked out, since the list may repeat names or name
    // main_frame.
    if (!condition.contains("resourceTypes") && excluded.size() + 1 >= resource_types().size()) {
        std::set<std::string> left;
        for (const auto& [name, webkit] : resource_types())
            if (name != "main_frame") left.insert(name);
        for (const auto& t : excluded) left.erase(t);
        if (left.empty()) return rule_text(rule, "is not applicable to any resource type.");
    }
    if (!translate(rule))
        return rule_text(rule,
                         "cannot be applied: its \"requestDomains\" and an address anchored at its start cannot "
                         "be joined.");
    return "";
}

// Refused rules are listed with their id, 0 when it cannot be read, and left out. Entries are
// ordered by rising priority, so that a later ignore-previous-rules or block overrides an earlier
// one; within one priority upgrade comes before block, then allow, then list order.
ContentBlocker content_blocker_for(const std::vector<json>& rules) {
    // One accepted rule's entries with the keys they are sorted by: exclusions first when allowed,
    // then priority, action rank and list position.
    struct Placed {
        bool excluding;
        long long priority;
        int rank;
        std::size_t order;
        std::vector<json> entries;
    };
    std::vector<Placed> placed;
    ContentBlocker out;
    bool allows = false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const json& rule = rules[i];
        if (const std::string error = check_net_rule(rule); !error.empty()) {
            out.refused.emplace_back(rule.is_object() && rule.contains("id") && rule["id"].is_number_integer()
                                         ? rule["id"].get<long long>()
                                         : 0,
                                     error);
            continue;
        }
        // Cannot fail here, since check_net_rule has just run translate on the same rule.
        auto translated = translate(rule);
        allows = allows || translated->allows;
        const std::string type = rule["action"]["type"].get<std::string>();
        // At one priority an allow beats a block, which beats an upgrade: the winner comes last.
        const int rank = type == "upgradeScheme" ? 0 : type == "block" ? 1 : 2;
        // A rule without a priority counts as priority 1.
        placed.push_back({translated->excludes, rule.value("priority", 1LL), rank, i, std::move(translated->entries)});
    }
    // A rule's exclusions let through what earlier rules block too; with no allow in the list
    // order does not matter otherwise, so rules with exclusions go first, where nothing is before
    // them.
    std::sort(placed.begin(), placed.end(), [&](const Placed& a, const Placed& b) {
        // Example, with no allow in the list: a block with exclusions at priority 5 comes before a
        // plain block at priority 1, so its ignore-previous-rules entries cannot undo anything
        // before them.
        const bool a_first = !allows && a.excluding, b_first = !allows && b.excluding;
        return std::tie(b_first, a.priority, a.rank, a.order) < std::tie(a_first, b.priority, b.rank, b.order);
    });
    for (auto& p : placed)
        for (auto& entry : p.entries) out.rules.push_back(std::move(entry));
    return out;
}

}  // namespace vanu::webext
