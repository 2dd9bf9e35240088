// One extension as a controller runs it: its identifier, base URL, permission statuses, pages, and
// the web-view configuration of its own pages. Settable members are fixed once loaded.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webext/extension.h"
#include "webext/tabs.h"
#include "webext/web_view_config.h"

namespace vanu::webext {

class Controller;
struct ContextState;

// Same values as the platform's context permission statuses.
enum class PermissionStatus : int {
    DeniedExplicitly = -3,
    DeniedImplicitly = -2,
    RequestedImplicitly = -1,
    Unknown = 0,
    RequestedExplicitly = 1,
    GrantedImplicitly = 2,
    GrantedExplicitly = 3,
};

inline bool is_granted(PermissionStatus s) { return static_cast<int>(s) >= 2; }

inline constexpr const char* kExtensionScheme = "webkit-extension";

class Context : public std::enable_shared_from_this<Context> {
public:
    // A context for the extension, with a random base URL ("webkit-extension://<random>/") and a
    // random unique identifier.
    static std::shared_ptr<Context> for_extension(std::shared_ptr<const Extension> extension);
    ~Context();

    const Extension& extension() const { return *extension_; }
    std::shared_ptr<const Extension> extension_ptr() const { return extension_; }

    const std::string& unique_identifier() const { return unique_identifier_; }
    // False (and nothing changes) once loaded or for an empty text.
    bool set_unique_identifier(std::string id);
    const std::string& base_url() const { return base_url_; }
    // Accepts "webkit-extension://<host>/" only (a trailing "/" is added when missing); false,
    // changing nothing, for anything else or once loaded.
    bool set_base_url(const std::string& url);
    // The host of the base URL.
    std::string host_label() const;
    // The isolated script world of this extension's content scripts.
    std::string content_world() const { return "vanu-ext-" + host_label(); }

    void set_permission_status(const std::string& permission, PermissionStatus status, Expiry expiry = std::nullopt);
    void set_permission_status(const MatchPattern& pattern, PermissionStatus status, Expiry expiry = std::nullopt);
    PermissionStatus permission_status(const std::string& permission) const;
    PermissionStatus permission_status(const MatchPattern& pattern) const;
    const std::map<std::string, PermissionStatus>& permissions() const { return permissions_; }
    // Keyed by the pattern's text.
    const std::map<std::string, PermissionStatus>& match_patterns() const { return match_pattern_statuses_; }
    // A granted, unexpired match pattern matches the URL.
    bool has_access_to_url(const std::string& url) const;
    bool has_permission(const std::string& permission) const;

    // options_ui.page, else options_page, resolved against the base URL; "" when neither.
    std::string options_page_url() const;
    // base_url + path (a leading "/" dropped).
    std::string url_for(const std::string& path) const;

    // The manifest's extension-page CSP held to the browsers' floor, else the default of its
    // manifest version.
    std::string effective_content_security_policy() const;
    // The policy of the pages the manifest sandboxes, which always puts them in a unique origin.
    std::string sandbox_content_security_policy() const;
    // Extension::localize, with "__MSG_@@extension_id__" naming this context's host label.
    std::string localize(const std::string& text) const;

    // Its own pages' configuration (API in the main world, allowed cross-origin hosts); nullopt
    // until loaded.
    std::optional<WebViewConfig> web_view_config() const;

    bool is_loaded() const { return controller_ != nullptr; }
    Controller* controller() const { return controller_; }
    // The hidden view running the background, when there is one.
    WebKitWebView* background_web_view() const;
    // The live views of its own pages (background included): where extension events go.
    std::vector<WebKitWebView*> extension_views() const;

    // The engine's own record of what the loaded context runs; nullptr until loaded.
    ContextState* internal_state() const { return state_.get(); }

private:
    friend class Controller;
    friend struct ContextState;
    friend void grant_active_tab(Context&, const std::shared_ptr<ExtTab>&);
    friend bool holds_active_tab(Context&, const std::shared_ptr<ExtTab>&);
    friend bool invoked_by_user_recently(const Context&);
    Context() = default;
    std::shared_ptr<const Extension> extension_;
    std::string unique_identifier_;
    std::string base_url_;
    std::map<std::string, PermissionStatus> permissions_;
    std::map<std::string, PermissionStatus> match_pattern_statuses_;
    std::map<std::string, std::chrono::system_clock::time_point> expiries_;
    Controller* controller_ = nullptr;
    std::unique_ptr<ContextState> state_;  // what a loaded context runs (views, scripts)
    // activeTab grants: the tab and the origin it showed when the user invoked the extension.
    std::vector<std::pair<std::weak_ptr<ExtTab>, std::string>> active_tabs_;
    std::optional<std::chrono::steady_clock::time_point> invoked_at_;
};

// The user invoked the extension on the tab: its Extensions-menu item, its context-menu item or its
// command. With "activeTab" it may then reach that tab's page, and see its address and title, until
// the tab shows another origin; a page without an origin of its own (a file, data) gets nothing.
void grant_active_tab(Context& context, const std::shared_ptr<ExtTab>& tab);
// Whether such a grant holds for the tab now; one whose tab has gone to another origin is
// withdrawn, and stays withdrawn when the tab comes back.
bool holds_active_tab(Context& context, const std::shared_ptr<ExtTab>& tab);
// The user invoked the extension (grant_active_tab) within the last five seconds: what its
// background's listeners may do as if during a user gesture, as browsers forward one to them.
bool invoked_by_user_recently(const Context& context);

// Context::localize for a host label, without the context: safe off the main thread.
std::string localize_text(const Extension& extension, const std::string& label, const std::string& text);

}  // namespace vanu::webext
