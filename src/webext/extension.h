// An unpacked browser extension read from its folder: the localised manifest, its warnings, and
// what it asks for (permissions, match patterns, content scripts, background, pages).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"
#include "webext/match_pattern.h"

namespace vanu::webext {

enum class RunAt { DocumentStart, DocumentEnd, DocumentIdle };

struct ContentScript {
    std::vector<std::string> matches;  // pattern texts as written (invalid ones dropped, warned)
    std::vector<std::string> exclude_matches;
    std::vector<std::string> include_globs;
    std::vector<std::string> exclude_globs;
    std::vector<std::string> js;  // paths relative to the folder
    std::vector<std::string> css;
    RunAt run_at = RunAt::DocumentIdle;
    bool all_frames = false;
    bool match_about_blank = false;
    bool main_world = false;  // the page's own world (registered scripts only); else the extension's
};

struct Background {
    std::string page;                  // MV2 background.page
    std::vector<std::string> scripts;  // background.scripts (MV2, and MV3 manifests that use it)
    std::string service_worker;        // MV3, run as a hidden page
    bool module = false;               // background.type == "module"
    bool persistent = true;
    bool empty() const { return page.empty() && scripts.empty() && service_worker.empty(); }
};

struct WebAccessibleResource {
    std::vector<std::string> resources;  // globs relative to the folder ("images/*", "*.png")
    std::vector<std::string> matches;    // MV3 page origins that may load them; empty: every page
};

// One entry of _locales/<locale>/messages.json.
struct LocaleMessage {
    std::string message;
    std::map<std::string, std::string> placeholders;  // lower-case name -> "content"
};

class Extension {
public:
    using ReadDone = std::function<void(Result<std::shared_ptr<const Extension>>)>;

    Extension();
    Extension(const Extension&) = delete;
    Extension& operator=(const Extension&) = delete;

    // Reads the folder off the main thread and calls `done` on the main loop, always after this
    // call has returned (never inside it), also when the read fails at once. The error texts are
    // stable: "No manifest.json", "manifest.json is not valid JSON", "manifest.json is not an
    // object", "Unsupported manifest_version", "The manifest has no name", "The manifest has no
    // version".
    static void read_async(const std::string& folder, const ReadDone& done);
    // The same, synchronously.
    static Result<std::shared_ptr<const Extension>> read(const std::string& folder);

    const std::string& folder() const { return folder_; }  // canonical absolute path
    // The manifest with "__MSG_name__" in its strings replaced.
    const nlohmann::json& manifest() const { return manifest_; }
    int manifest_version() const { return manifest_version_; }
    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }
    const std::string& description() const { return description_; }
    const std::string& default_locale() const { return default_locale_; }
    // What was ignored or wrong but did not stop the read.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // API permissions ("storage", "tabs"...), in manifest order without repeats.
    const std::vector<std::string>& requested_permissions() const { return permissions_; }
    const std::vector<std::string>& optional_permissions() const { return optional_permissions_; }
    // Host permissions plus content-script matches; optional host permissions.
    const std::vector<MatchPattern>& all_requested_match_patterns() const { return match_patterns_; }
    const std::vector<MatchPattern>& optional_match_patterns() const { return optional_match_patterns_; }

    const std::vector<ContentScript>& content_scripts() const { return content_scripts_; }
    // The texts of the content scripts' files (js and css), by path as written; read with the
    // manifest. A file that could not be read is missing (and warned about).
    const std::map<std::string, std::string>& content_script_sources() const { return content_script_sources_; }
    const Background& background() const { return background_; }
    const std::string& action_popup() const { return action_popup_; }  // action/browser_action
    const std::string& options_page() const { return options_page_; }  // options_ui.page, else options_page
    const std::vector<WebAccessibleResource>& web_accessible_resources() const { return web_accessible_; }
    // The extension pages' CSP from the manifest, "" when it sets none.
    const std::string& content_security_policy() const { return csp_; }
    // The sandboxed pages' CSP from the manifest, "" when it sets none.
    const std::string& sandbox_content_security_policy() const { return sandbox_csp_; }
    // Whether `path` (leading "/" or not) is one of the pages the manifest sandboxes.
    bool is_sandboxed_page(const std::string& path) const;
    // Icon size -> path (manifest "icons").
    const std::map<int, std::string>& icons() const { return icons_; }

    // The locale whose messages are used: the UI language when the extension has it, else
    // default_locale ("" without _locales).
    const std::string& current_locale() const { return locale_; }
    // Message lookup as i18n.getMessage does: case-insensitive name, $1..$9 and named
    // placeholders, the "@@" predefined messages. "" when unknown.
    std::string message(const std::string& name, const std::vector<std::string>& substitutions = {}) const;
    // Replaces every "__MSG_name__" in the text (manifest strings, extension CSS).
    std::string localize(const std::string& text) const;

    // Whether a web page at `page_url` may load `path` (no leading "/") from this extension.
    bool is_web_accessible(const std::string& path, const std::string& page_url) const;

    // Test seam: an extension made from a manifest in memory, rooted at `folder`.
    static Result<std::shared_ptr<const Extension>> from_manifest(const std::string& folder,
                                                                  const nlohmann::json& manifest);

private:
    friend struct ExtensionReader;
    std::string folder_;
    nlohmann::json manifest_;
    int manifest_version_ = 0;
    std::string name_, version_, description_, default_locale_, locale_;
    std::vector<std::string> warnings_;
    std::vector<std::string> permissions_, optional_permissions_;
    std::vector<MatchPattern> match_patterns_, optional_match_patterns_;
    std::vector<ContentScript> content_scripts_;
    std::map<std::string, std::string> content_script_sources_;
    Background background_;
    std::string action_popup_, options_page_, csp_, sandbox_csp_;
    std::vector<std::string> sandbox_pages_;
    std::vector<WebAccessibleResource> web_accessible_;
    std::map<int, std::string> icons_;
    std::map<std::string, LocaleMessage> messages_;          // current locale, lower-case keys
    std::map<std::string, LocaleMessage> default_messages_;  // default_locale, lower-case keys
};

}  // namespace vanu::webext
