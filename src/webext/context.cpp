#include "webext/context.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "platform/window/menu_services.h"
#include "util/ascii.h"
#include "util/url.h"
#include "vanu_webext_scripts.h"
#include "webext/controller.h"
#include "webext/engine_internal.h"
#include "webext/scheme.h"

namespace vanu::webext {

namespace {

std::string random_label() {
    // 32 letters a-p: a valid host label that no extension id looks like.
    std::string label;
    for (int i = 0; i < 32; ++i) label.push_back(static_cast<char>('a' + g_random_int_range(0, 16)));
    return label;
}

bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// A policy directive: its name in lower case and its sources as written.
struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;
};

bool is_policy_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<PolicyDirective> parse_policy(std::string_view text) {
    std::vector<PolicyDirective> out;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        std::string_view part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::vector<std::string> tokens;
        while (!part.empty()) {
            while (!part.empty() && is_policy_space(part.front())) part.remove_prefix(1);
            std::size_t n = 0;
            while (n < part.size() && !is_policy_space(part[n])) ++n;
            if (n) tokens.emplace_back(part.substr(0, n));
            part.remove_prefix(n);
        }
        if (tokens.empty()) continue;
        PolicyDirective directive{ascii_lower(tokens.front()), {}};
        directive.sources.assign(tokens.begin() + 1, tokens.end());
        out.push_back(std::move(directive));
    }
    return out;
}

std::string print_policy(const std::vector<PolicyDirective>& policy) {
    std::string out;
    for (const auto& d : policy) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& source : d.sources) out += " " + source;
    }
    return out;
}

// The directives that decide which code an extension page runs.
constexpr std::array<std::string_view, 3> kCodeDirectives{"script-src", "object-src", "worker-src"};

// What a directive left out falls back to, nearest first.
std::vector<std::string_view> fallbacks_of(std::string_view name) {
    if (name == "worker-src") return {"child-src", "script-src", "default-src"};
    return {"default-src"};
}

// A source of the page's own machine: http(s) on localhost or 127.0.0.1, any port or path.
bool is_loopback_source(std::string_view source) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (source.substr(0, scheme.size()) != scheme) continue;
        std::string_view host = source.substr(scheme.size());
        host = host.substr(0, host.find_first_of(":/"));
        return host == "localhost" || host == "127.0.0.1";
    }
    return false;
}

// Whether a code directive of an extension page may keep the source. Version 3 allows only the
// extension itself and the local machine; version 2 also eval, hashes and nonces, blob: and
// filesystem:, and https hosts, but never inline script nor a wildcard over a whole public suffix.
bool allowed_code_source(const std::string& written, int version) {
    const std::string source = ascii_lower(written);
    if (source == "'self'" || source == "'none'" || source == "'wasm-unsafe-eval'" || is_loopback_source(source))
        return true;
    if (version >= 3) return false;
    if (source.front() == '\'') return source != "'unsafe-inline'";
    if (source == "blob:" || source == "filesystem:") return true;
    constexpr std::string_view https = "https://";
    if (source.substr(0, https.size()) != https) return false;
    std::string host = source.substr(https.size());
    host = host.substr(0, host.find_first_of(":/"));
    if (host.empty() || host == "*") return false;
    if (host.substr(0, 2) != "*.") return true;
    return !soup_tld_domain_is_public_suffix(host.c_str() + 2);
}

}  // namespace

ContextState::~ContextState() {
    if (background) g_object_unref(background);
}

std::shared_ptr<Context> Context::for_extension(std::shared_ptr<const Extension> extension) {
    std::shared_ptr<Context> context(new Context());
    context->extension_ = std::move(extension);
    g_autofree gchar* uuid = g_uuid_string_random();
    context->unique_identifier_ = uuid;
    context->base_url_ = std::string(kExtensionScheme) + "://" + random_label() + "/";
    return context;
}

Context::~Context() = default;

bool Context::set_unique_identifier(std::string id) {
    if (is_loaded() || id.empty()) return false;
    unique_identifier_ = std::move(id);
    return true;
}

bool Context::set_base_url(const std::string& url) {
    if (is_loaded()) return false;
    const std::string prefix = std::string(kExtensionScheme) + "://";
    if (url.rfind(prefix, 0) != 0) return false;
    std::string host = url.substr(prefix.size());
    if (!host.empty() && host.back() == '/') host.pop_back();
    if (host.empty() || host.size() > 63) return false;
    for (char c : host)
        if (!is_label_char(c)) return false;
    base_url_ = prefix + host + "/";
    return true;
}

std::string Context::host_label() const {
    const size_t start = std::string(kExtensionScheme).size() + 3;
    return base_url_.substr(start, base_url_.size() - start - 1);
}

void Context::set_permission_status(const std::string& permission, PermissionStatus status, Expiry expiry) {
    if (status == PermissionStatus::Unknown) {
        permissions_.erase(permission);
    } else {
        permissions_[permission] = status;
    }
    if (expiry) {
        expiries_["p:" + permission] = *expiry;
    } else {
        expiries_.erase("p:" + permission);
    }
}

void Context::set_permission_status(const MatchPattern& pattern, PermissionStatus status, Expiry expiry) {
    if (status == PermissionStatus::Unknown) {
        match_pattern_statuses_.erase(pattern.text());
    } else {
        match_pattern_statuses_[pattern.text()] = status;
    }
    if (expiry) {
        expiries_["m:" + pattern.text()] = *expiry;
    } else {
        expiries_.erase("m:" + pattern.text());
    }
}

namespace {
template <class Map>
PermissionStatus status_in(const Map& statuses,
                           const std::map<std::string, std::chrono::system_clock::time_point>& expiries,
                           const std::string& key, const std::string& expiry_key) {
    auto it = statuses.find(key);
    if (it == statuses.end()) return PermissionStatus::Unknown;
    if (auto e = expiries.find(expiry_key); e != expiries.end() && e->second <= std::chrono::system_clock::now())
        return PermissionStatus::Unknown;
    return it->second;
}
}  // namespace

PermissionStatus Context::permission_status(const std::string& permission) const {
    return status_in(permissions_, expiries_, permission, "p:" + permission);
}

PermissionStatus Context::permission_status(const MatchPattern& pattern) const {
    if (auto direct = status_in(match_pattern_statuses_, expiries_, pattern.text(), "m:" + pattern.text());
        direct != PermissionStatus::Unknown)
        return direct;
    // A granted wider pattern covers a narrower one.
    for (const auto& [text, status] : match_pattern_statuses_) {
        if (!is_granted(status)) continue;
        auto granted = MatchPattern::parse(text);
        if (granted && granted->contains(pattern) &&
            is_granted(status_in(match_pattern_statuses_, expiries_, text, "m:" + text)))
            return PermissionStatus::GrantedImplicitly;
    }
    return PermissionStatus::Unknown;
}

bool Context::has_access_to_url(const std::string& url) const {
    for (const auto& [text, status] : match_pattern_statuses_) {
        if (!is_granted(status_in(match_pattern_statuses_, expiries_, text, "m:" + text))) continue;
        auto pattern = MatchPattern::parse(text);
        if (pattern && pattern->matches_url(url)) return true;
    }
    return false;
}

bool Context::has_permission(const std::string& permission) const { return is_granted(permission_status(permission)); }

std::string Context::url_for(const std::string& path) const {
    std::string p = path;
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    return base_url_ + p;
}

std::string Context::options_page_url() const {
    const std::string& page = extension_->options_page();
    if (page.empty()) return {};
    if (page.find("://") != std::string::npos) return {};
    return url_for(page);
}

std::string Context::effective_content_security_policy() const {
    const int version = extension_->manifest_version();
    const std::string& given = extension_->content_security_policy();
    if (given.empty())
        return version >= 3 ? "script-src 'self' 'wasm-unsafe-eval'; object-src 'self'"
                            : "script-src 'self' blob: filesystem:; object-src 'self'";
    // Browsers hold extension pages to a floor whatever the manifest asks: the directives that
    // decide what code runs keep only the sources they allow (the extension itself when none is
    // left), and one left out gets what it falls back to, cleaned the same way.
    std::vector<PolicyDirective> policy = parse_policy(given);
    const auto find = [&](std::string_view name) -> const PolicyDirective* {
        for (const auto& d : policy)
            if (d.name == name) return &d;
        return nullptr;
    };
    std::vector<PolicyDirective> added;
    for (std::string_view name : kCodeDirectives) {
        if (find(name)) continue;
        const PolicyDirective* fallback = nullptr;
        for (std::string_view other : fallbacks_of(name))
            if ((fallback = find(other))) break;
        added.push_back({std::string(name), fallback ? fallback->sources : std::vector<std::string>{"'self'"}});
    }
    policy.insert(policy.end(), added.begin(), added.end());
    for (auto& d : policy) {
        if (std::find(kCodeDirectives.begin(), kCodeDirectives.end(), d.name) == kCodeDirectives.end()) continue;
        const bool gave_sources = !d.sources.empty();
        std::erase_if(d.sources, [&](const std::string& source) { return !allowed_code_source(source, version); });
        if (gave_sources && d.sources.empty()) d.sources.push_back("'self'");
    }
    return print_policy(policy);
}

std::string Context::sandbox_content_security_policy() const {
    // The browsers' default: inline scripts and eval allowed, in a unique origin.
    constexpr std::string_view flags = "sandbox allow-scripts allow-forms allow-popups allow-modals";
    const std::string& given = extension_->sandbox_content_security_policy();
    if (given.empty())
        return std::string(flags) + "; script-src 'self' 'unsafe-inline' 'unsafe-eval'; child-src 'self';";
    // Whatever the manifest says, the page never shares the extension's origin.
    std::vector<PolicyDirective> policy = parse_policy(given);
    bool sandboxed = false;
    for (auto& d : policy) {
        if (d.name != "sandbox") continue;
        sandboxed = true;
        std::erase_if(d.sources, [](const std::string& flag) { return ascii_lower(flag) == "allow-same-origin"; });
    }
    const std::string rest = print_policy(policy);
    return sandboxed ? rest : std::string(flags) + (rest.empty() ? "" : "; ") + rest;
}

std::string Context::localize(const std::string& text) const { return localize_text(*extension_, host_label(), text); }

std::string localize_text(const Extension& extension, const std::string& label, const std::string& text) {
    std::string out = text;
    const std::string id_name = "__MSG_@@extension_id__";
    for (size_t at = out.find(id_name); at != std::string::npos; at = out.find(id_name, at)) {
        out.replace(at, id_name.size(), label);
        at += label.size();
    }
    return extension.localize(out);
}

WebKitWebView* Context::background_web_view() const { return state_ ? state_->background : nullptr; }

std::vector<WebKitWebView*> Context::extension_views() const {
    std::vector<WebKitWebView*> out;
    if (!state_) return out;
    for (auto& weak : state_->pages) {
        if (gpointer view = weak->get()) {
            out.push_back(WEBKIT_WEB_VIEW(view));
            g_object_unref(view);  // still held by its owner
        }
    }
    return out;
}

std::optional<WebViewConfig> Context::web_view_config() const {
    if (!controller_ || !state_) return std::nullopt;
    WebViewConfig config;
    WebKitWebContext* store = controller_->data_store();
    config.context = std::shared_ptr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_ref(store)), g_object_unref);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    config.user_content_manager = std::shared_ptr<WebKitUserContentManager>(ucm, g_object_unref);
    const std::string label = host_label();
    // The bridge in the main world of every frame, then the shim and the pages' web notifications;
    // they open only in frames of this extension.
    const std::string bridge = bridge_source(*this, WorldKind::Pages);
    for (const auto& [text, file] :
         {std::pair{std::string_view(bridge), "bridge.js"},
          std::pair{std::string_view(controller_->apis().shim()), "api_shim.js"},
          std::pair{std::string_view(webext_scripts::web_notifications_js), "web_notifications.js"}}) {
        if (text.empty()) continue;
        WebKitUserScript* script = webkit_user_script_new(
            named_user_script(text, engine_script_uri(file)).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
    connect_bridge(ucm, controller_, label, "", WorldKind::Pages);
    // Neither a view-wide policy nor WebKit's extension mode: both hold every document in the view,
    // frames included, and a sandboxed page's looser policy would never apply. Each document the
    // scheme serves carries its own policy instead.
    for (const auto& [text, status] : match_pattern_statuses_) {
        if (!is_granted(status)) continue;
        if (auto pattern = MatchPattern::parse(text))
            for (auto& p : pattern->to_webkit_patterns()) config.cors_allowlist.push_back(p);
    }
    std::weak_ptr<const Context> weak = weak_from_this();
    config.on_created = [weak, label](WebKitWebView* view) {
        mark_extension_view(view, label);
        set_view_of_manager(webkit_web_view_get_user_content_manager(view), view);
        auto self = weak.lock();
        if (!self || !self->state_) return;
        self->state_->pages.push_back(std::make_unique<WeakObject>(view));
        // These views carry the extension's privileges: they stay on its own pages.
        const std::string base = self->base_url();
        // New windows of extension pages are not made (the engine has no tabs to give them; web
        // links the user opens go to the browser), and the view never shows a document from
        // elsewhere: these views carry the extension's privileges. Frames of other origins may
        // load; they get no bridge.
        g_signal_connect_data(
            view, "decide-policy",
            G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer base_url) -> gboolean {
                if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                    // A web link the user opens from an extension page goes to the browser.
                    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                    if (target && webkit_navigation_action_is_user_gesture(action))
                        (void)platform::open_url_externally(target);
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
                if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
                const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                const auto* own = static_cast<std::string*>(base_url);
                if (uri && (std::string(uri).rfind(*own, 0) == 0 || g_str_equal(uri, "about:blank"))) return FALSE;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }),
            new std::string(base), +[](gpointer text, GClosure*) { delete static_cast<std::string*>(text); },
            GConnectFlags(0));
    };
    return config;
}

namespace {
// The tab's origin, or "" when it has none a grant could be tied to.
std::string tab_origin(const ExtTab& tab) {
    const auto address = tab.url();
    if (!address) return {};
    auto parsed = url::parse_url(*address);
    if (!parsed) return {};
    const std::string origin = parsed->origin();
    return origin == "null" ? std::string() : origin;
}
}  // namespace

void grant_active_tab(Context& context, const std::shared_ptr<ExtTab>& tab) {
    context.invoked_at_ = std::chrono::steady_clock::now();
    if (!tab || !context.has_permission("activeTab")) return;
    const std::string origin = tab_origin(*tab);
    if (origin.empty()) return;
    auto& grants = context.active_tabs_;
    std::erase_if(grants, [&](const auto& grant) { return grant.first.expired() || grant.first.lock() == tab; });
    grants.emplace_back(tab, origin);
}

bool invoked_by_user_recently(const Context& context) {
    return context.invoked_at_ && std::chrono::steady_clock::now() - *context.invoked_at_ < std::chrono::seconds(5);
}

bool holds_active_tab(Context& context, const std::shared_ptr<ExtTab>& tab) {
    if (!tab) return false;
    auto& grants = context.active_tabs_;
    const std::string origin = tab_origin(*tab);
    bool holds = false;
    std::erase_if(grants, [&](const auto& grant) {
        auto granted = grant.first.lock();
        if (!granted) return true;
        if (granted != tab) return false;
        holds = !origin.empty() && origin == grant.second;
        return !holds;
    });
    return holds && context.has_permission("activeTab");
}

}  // namespace vanu::webext
