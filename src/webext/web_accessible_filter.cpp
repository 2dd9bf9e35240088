/*
 * Builds and installs, for each loaded extension, a WebKit content filter that limits its
 * web-accessible files to the pages its manifest names. web_accessible_filter_rules turns the
 * manifest entries into content-blocker rules as JSON text. WebAccessibleFilters compiles that
 * text asynchronously into a temporary store and adds each compiled filter to the controller's
 * user content managers; it removes the filter when the context unloads. A label sits in a
 * process-wide pending set from the start of compilation until its filter is installed or the
 * context unloads.
 */
#include "webext/web_accessible_filter.h"

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "util/diagnose.h"
#include "webext/extension.h"
#include "webext/match_pattern.h"
#include "webext/scheme.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// Holds the labels whose filter is compiling or failed to compile; shared by the whole process and
// read through web_accessible_filter_pending.
std::set<std::string>& pending() {
    static std::set<std::string> labels;
    return labels;
}

// The filter is saved under this identifier and removed from content managers by it, so both uses
// must agree.
std::string filter_id(const std::string& label) { return "vanu-web-accessible-" + label; }

// Prefixes every regular-expression metacharacter with a backslash, so a label, host or path piece
// matches only itself.
void escape_into(std::string& out, char c) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
}

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) escape_into(out, c);
    return out;
}

// A resource glob of the manifest ("*" any run, "?" one character) as the addresses the engine
// asks for: the characters it percent-encodes in a path are matched encoded.
std::string resource_regex(const std::string& label, std::string_view glob) {
    while (!glob.empty() && glob.front() == '/') glob.remove_prefix(1);
    // Leading slashes were dropped because this prefix already ends in one. Example: glob "img/a
    // b.png" gives ^<scheme>://<label>/img/a%20b\.png([?#].*)?$, with the space (0x20) written as
    // %20.
    std::string out = "^" + escaped(std::string(kExtensionScheme) + "://" + label + "/");
    for (char c : glob) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '*') {
            out += ".*";
        } else if (c == '?') {
            out += ".";
        } else if (byte <= 0x20 || byte >= 0x7f || std::string_view("\"#<>`{}").find(c) != std::string_view::npos) {
            static const char digits[] = "0123456789ABCDEF";
            out += "%";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        } else {
            escape_into(out, c);
        }
    }
    // The whole path, then at most a query or fragment.
    return out + "([?#].*)?$";
}

// The addresses of the documents a match pattern names. Where a pattern cannot be said exactly the
// expression names fewer documents, never more.
std::vector<std::string> document_regexes(const MatchPattern& pattern) {
    if (pattern.is_all_urls()) return {"^https?://", "^wss?://", "^ftp://", "^file:"};
    std::vector<std::string> schemes;
    // A scheme of "*" stands for http(s) and ws(s), one expression each.
    if (pattern.scheme() == "*")
        schemes = {"https?", "wss?"};
    else
        schemes = {escaped(pattern.scheme())};
    std::string authority;
    if (pattern.scheme() == "file") {
        authority = "[^/]*";
    } else if (pattern.host().empty()) {
        authority = "[^/?#]*";
    } else {
        authority = (pattern.match_subdomains() ? "([^/:@]*\\.)?" : "") + escaped(pattern.host()) +
                    (pattern.port() ? ":" + std::to_string(*pattern.port()) : "(:[0-9]+)?");
    }
    std::string path;
    // Only "*" is a wildcard in a pattern path; every other character, "?" included, is literal.
    for (char c : pattern.path()) {
        if (c == '*')
            path += ".*";
        else
            escape_into(path, c);
    }
    std::vector<std::string> out;
    out.reserve(schemes.size());
    // Only a fragment may follow the path, so a query has to be covered by the path's own
    // wildcards.
    for (const auto& scheme : schemes)
        out.push_back(std::string("^").append(scheme).append("://").append(authority).append(path).append("(#.*)?$"));
    return out;
}

}  // namespace

std::string web_accessible_filter_rules(const Extension& extension, const std::string& label) {
    const auto& entries = extension.web_accessible_resources();
    // A filter is made only when some entry limits its files by match patterns; with none, the
    // result is empty and context_loaded installs nothing.
    const bool limited = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return !e.matches.empty(); });
    if (!limited) return {};
    // Every load of a file but a document's is refused, then let through again where an entry lists
    // the file for the asking document, and for the extension's own pages.
    const json types = json::array({"image", "style-sheet", "script", "font", "raw", "svg-document", "media", "ping",
                                    "fetch", "websocket", "other"});
    const std::string own = "^" + escaped(std::string(kExtensionScheme) + "://" + label + "/");
    json rules = json::array();
    // Content-blocker rules apply in order, and ignore-previous-rules cancels only the rules above
    // it, so this block must come first. "document" is not among the types.
    rules.push_back({{"trigger", {{"url-filter", own}, {"resource-type", types}}}, {"action", {{"type", "block"}}}});
    for (const auto& entry : entries) {
        json documents = json::array();
        for (const auto& text : entry.matches)
            if (auto pattern = MatchPattern::parse(text))
                for (auto& regex : document_regexes(*pattern)) documents.push_back(std::move(regex));
        // An entry whose patterns all fail to parse is skipped; with no frame condition, it would
        // otherwise open its files to every page.
        if (!entry.matches.empty() && documents.empty()) continue;
        for (const auto& glob : entry.resources) {
            json trigger = {{"url-filter", resource_regex(label, glob)}, {"url-filter-is-case-sensitive", true}};
            // An entry without matches gets no frame condition, so its files load in any page.
            if (!documents.empty()) trigger["if-frame-url"] = documents;
            rules.push_back({{"trigger", trigger}, {"action", {{"type", "ignore-previous-rules"}}}});
        }
    }
    // Placed last, so loads from the extension into its own pages override every block above.
    rules.push_back({{"trigger", {{"url-filter", own}, {"if-frame-url", json::array({own})}}},
                     {"action", {{"type", "ignore-previous-rules"}}}});
    return rules.dump();
}

bool web_accessible_filter_pending(const std::string& label) { return pending().count(label) > 0; }

WebAccessibleFilters::WebAccessibleFilters(Controller& controller) : controller_(controller) {}

// The temporary store and everything compiled into it are deleted. Compilations still running are
// not awaited; their callbacks find the weak owner gone and drop the result.
WebAccessibleFilters::~WebAccessibleFilters() {
    for (auto& [label, entry] : by_label_) {
        pending().erase(label);
        if (entry.filter) webkit_user_content_filter_unref(entry.filter);
    }
    if (!store_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(store_, ignored);
    }
}

void WebAccessibleFilters::context_loaded(Context& context) {
    const std::string label = context.host_label();
    const std::string rules = web_accessible_filter_rules(context.extension(), label);
    if (rules.empty()) return;
    // The store folder is made once, for the first extension that needs a filter. When no unique
    // temporary folder can be made, a fixed name under the temporary directory is used.
    if (store_.empty()) {
        g_autofree gchar* made = g_dir_make_tmp("vanu-web-accessible-XXXXXX", nullptr);
        store_ = made ? made : std::string(g_get_tmp_dir()) + "/vanu-web-accessible";
        g_mkdir_with_parents(store_.c_str(), 0700);
    }
    Entry& entry = by_label_[label];
    // Each load gets a new generation, so installed can tell that a compile finishing after a
    // reload of the same label is stale.
    entry.generation = ++generations_;
    pending().insert(label);
    struct Compiling {
        std::weak_ptr<WebAccessibleFilters*> owner;
        std::string label;
        unsigned generation;
    };
    g_autoptr(WebKitUserContentFilterStore) store = webkit_user_content_filter_store_new(store_.c_str());
    g_autoptr(GBytes) bytes = g_bytes_new(rules.data(), rules.size());
    webkit_user_content_filter_store_save(
        store, filter_id(label).c_str(), bytes, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Compiling> compiling(static_cast<Compiling*>(data));
            g_autoptr(GError) error = nullptr;
            WebKitUserContentFilter* filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            auto owner = compiling->owner.lock();
            if (!filter) {
                // Left pending: the limited files then go to no web page at all.
                diagnose("The web-accessible files of " + compiling->label +
                         " go to no page: their filter was not compiled: " + (error ? error->message : "?"));
                return;
            }
            if (!owner) {
                webkit_user_content_filter_unref(filter);
                return;
            }
            (*owner)->installed(compiling->label, compiling->generation, filter);
        },
        new Compiling{alive_, label, entry.generation});
}

void WebAccessibleFilters::installed(const std::string& label, unsigned generation, WebKitUserContentFilter* filter) {
    auto it = by_label_.find(label);
    // A different generation, or no entry because the context unloaded, means this compile is
    // stale, and the filter is dropped.
    if (it == by_label_.end() || it->second.generation != generation) {
        webkit_user_content_filter_unref(filter);
        return;
    }
    // The entry keeps the reference the store handed over; context_unloaded and the destructor
    // release it.
    it->second.filter = filter;
    for (const auto& ucm : controller_.content_managers()) webkit_user_content_manager_add_filter(ucm.get(), filter);
    // The label leaves the pending set only after every current content manager has the filter.
    pending().erase(label);
}

void WebAccessibleFilters::context_unloaded(Context& context) {
    const std::string label = context.host_label();
    auto it = by_label_.find(label);
    if (it == by_label_.end()) return;
    // Only an installed filter was added to managers. Erasing the entry makes a still-running
    // compile stale, because installed then finds no entry.
    if (it->second.filter) {
        for (const auto& ucm : controller_.content_managers())
            webkit_user_content_manager_remove_filter_by_id(ucm.get(), filter_id(label).c_str());
        webkit_user_content_filter_unref(it->second.filter);
    }
    by_label_.erase(it);
    pending().erase(label);
}

// Gives a manager made later the filters already installed.
void WebAccessibleFilters::content_manager_added(WebKitUserContentManager* ucm) {
    for (const auto& [label, entry] : by_label_)
        if (entry.filter) webkit_user_content_manager_add_filter(ucm, entry.filter);
}

}  // namespace vanu::webext
