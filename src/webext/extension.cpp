/*
 * Turns an extension folder's manifest.json into an immutable Extension, and later answers
 * message, localization and resource questions from it. build checks the manifest version, name
 * and version, and refuses the extension on those or on a bad command shortcut. It then picks the
 * locale messages and rewrites every "__MSG_" string in the manifest before reading permissions,
 * host patterns, content scripts (their file texts too), background, popup and options pages,
 * web-accessible resources, CSP, sandbox pages and icons. Problems that do not refuse the
 * extension go into its warnings. read and read_async load and parse the file first.
 */
#include "webext/extension.h"

#include <glib.h>

#include <filesystem>
#include <set>

#include "platform/base/main_thread.h"
#include "util/json_bounded.h"
#include "util/text_file.h"
#include "webext/command_keys.h"
#include "webext/scheme.h"

namespace vanu::webext {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ASCII-only lowering, leaving other bytes as they are; message keys and placeholder names go
// through it so that lookups ignore case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Characters a message name may hold; '@' lets predefined names such as "@@ui_locale" pass.
bool is_message_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@';
}

// The languages the user asked for, as locale folder names ("pt_BR", then "pt").
std::vector<std::string> ui_locales() {
    // Each entry is cut at its first '.' or '@', so "pt_BR.UTF-8" gives "pt_BR" and "sr@latin"
    // gives "sr"; "C" and "POSIX" are skipped, as are entries left empty.
    std::vector<std::string> out;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
        std::string n = *name;
        if (n == "C" || n == "POSIX") continue;
        if (auto dot = n.find_first_of(".@"); dot != std::string::npos) n.resize(dot);
        if (!n.empty()) out.push_back(n);
    }
    return out;
}

// An unreadable file or a non-object document adds one warning and gives an empty map. Entries
// without a string "message" are dropped silently. Keys that differ only in case fall into one
// entry.
std::map<std::string, LocaleMessage> read_messages(const std::string& file, std::vector<std::string>& warnings) {
    std::map<std::string, LocaleMessage> out;
    auto text = read_text_file(file);
    if (!text) {
        warnings.push_back("Cannot read " + file + ": " + text.error());
        return out;
    }
    json doc = vanu::json::parse_bounded_or_discarded(*text, true);
    if (!doc.is_object()) {
        warnings.push_back(file + " is not a JSON object");
        return out;
    }
    for (const auto& [key, entry] : doc.items()) {
        if (!entry.is_object() || !entry.contains("message") || !entry["message"].is_string()) continue;
        LocaleMessage m;
        m.message = entry["message"].get<std::string>();
        if (auto ph = entry.find("placeholders"); ph != entry.end() && ph->is_object()) {
            for (const auto& [pname, pvalue] : ph->items())
                if (pvalue.is_object() && pvalue.contains("content") && pvalue["content"].is_string())
                    m.placeholders[lower(pname)] = pvalue["content"].get<std::string>();
        }
        out[lower(key)] = std::move(m);
    }
    return out;
}

// "$1".."$9" from the substitutions, "$$" a dollar sign.
std::string substitute_numbers(const std::string& text, const std::vector<std::string>& subs) {
    // Example: "Hi $1, $$5" with substitutions {"Ann"} gives "Hi Ann, $5". A "$n" past the end of
    // the list becomes nothing. "$0", "$x" and a trailing '$' stay as written.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (n == '$') {
                out.push_back('$');
                ++i;
                continue;
            }
            if (n >= '1' && n <= '9') {
                size_t index = static_cast<size_t>(n - '1');
                if (index < subs.size()) out += subs[index];
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Absent (null) gives an empty list with no warning, and a lone string gives a one-item list.
// Non-string items are warned about and left out, keeping the rest.
std::vector<std::string> string_list(const json& value, const std::string& what, std::vector<std::string>& warnings) {
    std::vector<std::string> out;
    if (value.is_null()) return out;
    if (value.is_string()) return {value.get<std::string>()};
    if (!value.is_array()) {
        warnings.push_back(what + " is not a list");
        return out;
    }
    for (const auto& item : value) {
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
        } else {
            warnings.push_back(what + " holds an entry that is not a string");
        }
    }
    return out;
}

// A shared null for a non-object or a missing key, so nested calls like member(member(m, "a"),
// "b") never throw and callers only test the type.
const json& member(const json& object, const char* name) {
    static const json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(name);
    return it == object.end() ? null_value : *it;
}

std::string string_member(const json& object, const char* name) {
    const json& v = member(object, name);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool looks_like_pattern(const std::string& s) { return s == "<all_urls>" || s.find("://") != std::string::npos; }

}  // namespace

// The parsing steps as static members that write straight into a fresh Extension's fields.
struct ExtensionReader {
    // Recurses through arrays and object values, not keys; only strings holding "__MSG_" are
    // replaced.
    static void localize_all(const Extension& ext, json& value) {
        if (value.is_string()) {
            const std::string& s = value.get_ref<const std::string&>();
            if (s.find("__MSG_") != std::string::npos) value = ext.localize(s);
        } else if (value.is_array() || value.is_object()) {
            for (auto& item : value) localize_all(ext, item);
        }
    }

    // An unparsable pattern is only warned about. A pattern equal to one already held is dropped,
    // so the list keeps first-seen order without duplicates.
    static void add_pattern(Extension& ext, std::vector<MatchPattern>& into, const std::string& text) {
        auto parsed = MatchPattern::parse(text);
        if (!parsed) {
            ext.warnings_.push_back("Ignored the match pattern \"" + text + "\": " + parsed.error());
            return;
        }
        for (const auto& p : into)
            if (p == *parsed) return;
        into.push_back(*parsed);
    }

    static void add_unique(std::vector<std::string>& into, const std::string& s) {
        if (std::find(into.begin(), into.end(), s) == into.end()) into.push_back(s);
    }

    // The refusals come first, before any warning is gathered. Every later problem only adds a
    // warning and leaves the field empty or at its default.
    static Result<std::shared_ptr<const Extension>> build(std::string folder, json manifest) {
        auto ext = std::make_shared<Extension>();
        ext->folder_ = std::move(folder);
        if (!manifest.is_object()) return Error{"manifest.json is not an object"};
        const json& mv = member(manifest, "manifest_version");
        if (!mv.is_number_integer() || (mv.get<int>() != 2 && mv.get<int>() != 3))
            return Error{"Unsupported manifest_version"};
        ext->manifest_version_ = mv.get<int>();
        if (!member(manifest, "name").is_string()) return Error{"The manifest has no name"};
        if (!member(manifest, "version").is_string()) return Error{"The manifest has no version"};

        // Locales: the UI language when the extension has it, else default_locale.
        ext->default_locale_ = string_member(manifest, "default_locale");
        // Used only to warn when a "_locales" folder exists but no default_locale names one.
        const fs::path locales = fs::path(ext->folder_) / "_locales";
        std::error_code ec;
        // A default_locale that is not a locale tag is cleared. The chain then skips both the
        // message loading and the "_locales" warning, so the extension has no messages at all.
        if (!ext->default_locale_.empty() && !is_locale_tag(ext->default_locale_)) {
            ext->warnings_.push_back("default_locale \"" + ext->default_locale_ + "\" is not a locale name");
            ext->default_locale_.clear();
        } else if (!ext->default_locale_.empty()) {
            // Only files of the extension's own folder, whatever its links point at.
            if (auto file = file_inside(ext->folder_, "_locales/" + ext->default_locale_ + "/messages.json")) {
                ext->default_messages_ = read_messages(*file, ext->warnings_);
            } else {
                ext->warnings_.push_back("default_locale \"" + ext->default_locale_ + "\" has no messages.json");
            }
            // The default locale is the starting choice. default_messages_ stays loaded as the
            // per-key fallback that message() falls back to.
            ext->locale_ = ext->default_locale_;
            ext->messages_ = ext->default_messages_;
            // The user's languages in preference order; the first with its own messages.json wins.
            // The walk stops at default_locale because it is already loaded and outranks the later
            // ones. Example: languages "de_AT", "de", "en" with default "en" pick "de" when only
            // "_locales/de" exists.
            for (const std::string& loc : ui_locales()) {
                if (loc == ext->default_locale_) break;
                if (!is_locale_tag(loc)) continue;
                if (auto file = file_inside(ext->folder_, "_locales/" + loc + "/messages.json")) {
                    ext->locale_ = loc;
                    ext->messages_ = read_messages(*file, ext->warnings_);
                    break;
                }
            }
        } else if (fs::is_directory(locales, ec)) {
            ext->warnings_.push_back("_locales is present but default_locale is not set");
        }

        // Done before any field is read, so the name, commands and every later value see localized
        // text. manifest_ keeps the localized copy.
        localize_all(*ext, manifest);
        ext->manifest_ = manifest;
        // A malformed shortcut refuses the extension, as browsers refuse it.
        if (auto commands = read_commands(ext->manifest_); !commands) return Error{commands.error()};
        ext->name_ = manifest["name"].get<std::string>();
        ext->version_ = manifest["version"].get<std::string>();
        ext->description_ = string_member(manifest, "description");
        const bool v3 = ext->manifest_version_ == 3;
        auto& w = ext->warnings_;

        // Pattern-like entries become host patterns even in v3, where they only add a warning; the
        // others are API permissions, kept once each.
        for (const auto& p : string_list(member(manifest, "permissions"), "permissions", w)) {
            if (looks_like_pattern(p)) {
                if (v3) w.push_back("The host permission \"" + p + "\" belongs in host_permissions");
                add_pattern(*ext, ext->match_patterns_, p);
            } else {
                add_unique(ext->permissions_, p);
            }
        }
        for (const auto& p : string_list(member(manifest, "optional_permissions"), "optional_permissions", w)) {
            if (looks_like_pattern(p)) {
                add_pattern(*ext, ext->optional_match_patterns_, p);
            } else {
                add_unique(ext->optional_permissions_, p);
            }
        }
        for (const auto& p : string_list(member(manifest, "host_permissions"), "host_permissions", w))
            add_pattern(*ext, ext->match_patterns_, p);
        for (const auto& p : string_list(member(manifest, "optional_host_permissions"), "optional_host_permissions", w))
            add_pattern(*ext, ext->optional_match_patterns_, p);

        const json& scripts = member(manifest, "content_scripts");
        if (scripts.is_array()) {
            for (const json& entry : scripts) {
                if (!entry.is_object()) {
                    w.push_back("A content_scripts entry is not an object");
                    continue;
                }
                ContentScript cs;
                // Valid matches are kept as text on the script and also widen the host patterns.
                // Invalid ones go through add_pattern only for its warning.
                for (const auto& m : string_list(member(entry, "matches"), "content_scripts.matches", w)) {
                    if (MatchPattern::parse(m)) {
                        cs.matches.push_back(m);
                        add_pattern(*ext, ext->match_patterns_, m);
                    } else {
                        add_pattern(*ext, ext->match_patterns_, m);  // warns
                    }
                }
                // Exclusions are checked but never added to the host patterns.
                for (const auto& m :
                     string_list(member(entry, "exclude_matches"), "content_scripts.exclude_matches", w)) {
                    if (auto parsed = MatchPattern::parse(m)) {
                        cs.exclude_matches.push_back(m);
                    } else {
                        w.push_back("Ignored the match pattern \"" + m + "\": " + parsed.error());
                    }
                }
                cs.include_globs = string_list(member(entry, "include_globs"), "content_scripts.include_globs", w);
                cs.exclude_globs = string_list(member(entry, "exclude_globs"), "content_scripts.exclude_globs", w);
                cs.js = string_list(member(entry, "js"), "content_scripts.js", w);
                cs.css = string_list(member(entry, "css"), "content_scripts.css", w);
                // An empty or unknown run_at means document_idle; only an unknown one is warned
                // about.
                const std::string run_at = string_member(entry, "run_at");
                if (run_at == "document_start") {
                    cs.run_at = RunAt::DocumentStart;
                } else if (run_at == "document_end") {
                    cs.run_at = RunAt::DocumentEnd;
                } else {
                    if (!run_at.empty() && run_at != "document_idle") w.push_back("Unknown run_at \"" + run_at + "\"");
                    cs.run_at = RunAt::DocumentIdle;
                }
                // Only a JSON true turns these on, so a string such as "true" leaves them off.
                cs.all_frames = member(entry, "all_frames").is_boolean() && member(entry, "all_frames").get<bool>();
                const json& about = member(entry, "match_about_blank");
                cs.match_about_blank = about.is_boolean() && about.get<bool>();
                if (const json& origin = member(entry, "match_origin_as_fallback");
                    origin.is_boolean() && origin.get<bool>())
                    cs.match_about_blank = true;
                // Such a script is still kept, with a warning.
                if (string_member(entry, "world") == "MAIN")
                    w.push_back("Content scripts of the page's main world run in the extension's world");
                // An entry left with no valid matches is dropped after its other fields were read
                // and warned about; its files are never read.
                if (cs.matches.empty()) {
                    w.push_back("A content_scripts entry has no valid matches");
                    continue;
                }
                // Read here, off the main thread, for the controller to install on load.
                for (const auto& list : {&cs.js, &cs.css}) {
                    for (const auto& file : *list) {
                        // Keyed by the path as written in the manifest, so a file shared by
                        // several entries is read once. A missing file is warned about but stays
                        // in the script's list.
                        if (ext->content_script_sources_.count(file)) continue;
                        auto path = resolve_resource(ext->folder_, "/" + file);
                        gchar* contents = nullptr;
                        gsize length = 0;
                        if (path && g_file_get_contents(path->c_str(), &contents, &length, nullptr)) {
                            ext->content_script_sources_[file] = std::string(contents, length);
                            g_free(contents);
                        } else {
                            w.push_back("The content script file \"" + file + "\" is missing");
                        }
                    }
                }
                ext->content_scripts_.push_back(std::move(cs));
            }
        } else if (!scripts.is_null()) {
            w.push_back("content_scripts is not a list");
        }

        const json& bg = member(manifest, "background");
        if (bg.is_object()) {
            ext->background_.page = string_member(bg, "page");
            ext->background_.scripts = string_list(member(bg, "scripts"), "background.scripts", w);
            ext->background_.service_worker = string_member(bg, "service_worker");
            ext->background_.module = string_member(bg, "type") == "module";
            const json& persistent = member(bg, "persistent");
            // Background is persistent unless "persistent" is a boolean false.
            ext->background_.persistent = !persistent.is_boolean() || persistent.get<bool>();
            // Browsers that know both prefer the worker in v3 and the page or scripts in v2.
            if (!ext->background_.service_worker.empty() && !ext->background_.scripts.empty()) {
                // Only the worker or the scripts are cleared here; a "page" is kept in both cases.
                if (v3) {
                    ext->background_.scripts.clear();
                } else {
                    ext->background_.service_worker.clear();
                }
            }
        }

        // The first of these keys with a non-empty default_popup gives the action popup.
        for (const char* key : {"action", "browser_action", "page_action"}) {
            std::string popup = string_member(member(manifest, key), "default_popup");
            if (!popup.empty()) {
                ext->action_popup_ = popup;
                break;
            }
        }
        // options_ui.page wins over options_page when both are present.
        ext->options_page_ = string_member(member(manifest, "options_ui"), "page");
        if (ext->options_page_.empty()) ext->options_page_ = string_member(manifest, "options_page");

        const json& war = member(manifest, "web_accessible_resources");
        if (war.is_array()) {
            // Plain strings (the v2 form) are gathered into one entry with no matches, added after
            // the object entries.
            WebAccessibleResource v2_entry;
            for (const json& item : war) {
                if (item.is_string()) {
                    v2_entry.resources.push_back(item.get<std::string>());
                } else if (item.is_object()) {
                    WebAccessibleResource r;
                    r.resources = string_list(member(item, "resources"), "web_accessible_resources.resources", w);
                    r.matches = string_list(member(item, "matches"), "web_accessible_resources.matches", w);
                    // An entry listing extension ids but no matches is left out. An object entry
                    // with neither keeps empty matches, which is_web_accessible treats as any
                    // page.
                    if (r.matches.empty() && !member(item, "extension_ids").is_null()) continue;
                    ext->web_accessible_.push_back(std::move(r));
                }
            }
            if (!v2_entry.resources.empty()) ext->web_accessible_.push_back(std::move(v2_entry));
        }

        const json& csp = member(manifest, "content_security_policy");
        // A string is the v2 policy for extension pages; the v3 object splits it into
        // extension_pages and sandbox.
        if (csp.is_string()) {
            ext->csp_ = csp.get<std::string>();
        } else if (csp.is_object()) {
            ext->csp_ = string_member(csp, "extension_pages");
            ext->sandbox_csp_ = string_member(csp, "sandbox");
        }
        const json& sandbox = member(manifest, "sandbox");
        if (sandbox.is_object()) {
            ext->sandbox_pages_ = string_list(member(sandbox, "pages"), "sandbox.pages", w);
            // sandbox.content_security_policy is used only when the object form gave no sandbox
            // policy.
            if (ext->sandbox_csp_.empty()) ext->sandbox_csp_ = string_member(sandbox, "content_security_policy");
        }

        const json& icons = member(manifest, "icons");
        if (icons.is_object()) {
            for (const auto& [size, path] : icons.items()) {
                // atoi reads the leading digits: "48" and "48px" give 48, while "abc" and "0" give
                // 0 and are skipped.
                int n = std::atoi(size.c_str());
                if (n > 0 && path.is_string()) ext->icons_[n] = path.get<std::string>();
            }
        }
        return std::shared_ptr<const Extension>(std::move(ext));
    }
};

// Out of line: what its members may throw while being made is not hidden behind noexcept.
Extension::Extension() {}  // NOLINT(modernize-use-equals-default)

// The folder is taken as given, without the canonical lookup that read does.
Result<std::shared_ptr<const Extension>> Extension::from_manifest(const std::string& folder, const json& manifest) {
    return ExtensionReader::build(folder, manifest);
}

// Every failure to find or read the file gives the same "No manifest.json" error. The folder is
// made canonical (absolute, links resolved) before it is stored.
Result<std::shared_ptr<const Extension>> Extension::read(const std::string& folder) {
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return Error{"No manifest.json"};
    const fs::path file = root / "manifest.json";
    if (!fs::is_regular_file(file, ec)) return Error{"No manifest.json"};
    auto text = read_text_file(file.string());
    if (!text) return Error{"No manifest.json"};
    std::string body = std::move(*text);
    // Drops a UTF-8 byte order mark so that the JSON parser sees the opening brace first.
    if (body.starts_with("\xEF\xBB\xBF")) body.erase(0, 3);
    auto manifest = vanu::json::parse_bounded(body, true);
    if (!manifest) return Error{"manifest.json is " + manifest.error()};
    return ExtensionReader::build(root.string(), std::move(*manifest));
}

void Extension::read_async(const std::string& folder, const ReadDone& done) {
    // Shared by the work and the delivery; an empty optional at delivery means the read never ran,
    // which becomes the "did not finish" error.
    auto result = std::make_shared<std::optional<Result<std::shared_ptr<const Extension>>>>();
    auto deliver = [result, done] {
        if (*result) {
            done(std::move(**result));
        } else {
            done(Error{"The read did not finish"});
        }
    };
    auto started = platform::run_in_background([result, folder] { result->emplace(read(folder)); }, deliver);
    if (!started) {
        // No thread: read on the main loop instead, still after this call has returned.
        platform::post_to_main_thread([result, folder, deliver] {
            result->emplace(read(folder));
            deliver();
        });
    }
}

// Names compare without case. "@@" names are answered without any message file: the locale, or
// "en" when none was chosen, and fixed left-to-right direction values. Other "@@" names and
// unknown messages give "".
std::string Extension::message(const std::string& name, const std::vector<std::string>& substitutions) const {
    const std::string key = lower(name);
    if (key.starts_with("@@")) {
        if (key == "@@ui_locale") return locale_.empty() ? std::string("en") : locale_;
        if (key == "@@bidi_dir") return "ltr";
        if (key == "@@bidi_reversed_dir") return "rtl";
        if (key == "@@bidi_start_edge") return "left";
        if (key == "@@bidi_end_edge") return "right";
        return {};
    }
    const LocaleMessage* found = nullptr;
    // The chosen locale is searched first and default_locale second, key by key.
    if (auto it = messages_.find(key); it != messages_.end()) {
        found = &it->second;
    } else if (auto dit = default_messages_.find(key); dit != default_messages_.end()) {
        found = &dit->second;
    }
    if (!found) return {};
    // Named placeholders ("$user$") first, each standing for its content with $1..$9 filled in.
    std::string out;
    const std::string& text = found->message;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$') {
            // Example: "Hi $name$!" with placeholder name = "$1" and substitutions {"Ann"} gives
            // "Hi Ann!". A "$word$" with no such placeholder keeps its first '$' and scanning goes
            // on from the next character.
            size_t end = text.find('$', i + 1);
            if (end != std::string::npos && end > i + 1) {
                std::string pname = lower(text.substr(i + 1, end - i - 1));
                if (auto ph = found->placeholders.find(pname); ph != found->placeholders.end()) {
                    out += substitute_numbers(ph->second, substitutions);
                    i = end;
                    continue;
                }
            }
        }
        out.push_back(text[i]);
    }
    // A second pass fills the "$1".."$9" and "$$" written straight in the message.
    return substitute_numbers(out, substitutions);
}

// Example: "__MSG_appName__ v2" gives message("appName") + " v2". In "__MSG_a__b__" the name is
// "a", leaving "b__" as text. An unclosed "__MSG_" stays as it is and scanning resumes after it.
// An unknown name becomes "".
std::string Extension::localize(const std::string& text) const {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = text.find("__MSG_", i);
        if (start == std::string::npos) break;
        size_t name_start = start + 6;
        // The shortest name of at least one character that is followed by "__".
        size_t j = name_start;
        bool closed = false;
        while (j < text.size() && is_message_name_char(text[j])) {
            if (j > name_start && text.compare(j, 2, "__") == 0) {
                closed = true;
                break;
            }
            ++j;
        }
        if (closed) {
            out.append(text, i, start - i);
            out += message(text.substr(name_start, j - name_start));
            i = j + 2;
        } else {
            out.append(text, i, name_start - i);
            i = name_start;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

// Leading slashes are stripped from both the path and each glob, so "/page.html" and "page.html"
// compare equal.
bool Extension::is_sandboxed_page(const std::string& path) const {
    std::string p = path;
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    for (std::string glob : sandbox_pages_) {
        while (!glob.empty() && glob.front() == '/') glob.erase(0, 1);
        if (glob_matches(glob, p)) return true;
    }
    return false;
}

// The first entry whose resource globs take the path decides, unless its matches reject page_url;
// in that case later entries are still tried. No matches means any page may load it. Patterns are
// parsed again on each call, and unparsable ones never match.
bool Extension::is_web_accessible(const std::string& path, const std::string& page_url) const {
    std::string p = path;
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    for (const auto& entry : web_accessible_) {
        bool resource = false;
        for (std::string glob : entry.resources) {
            while (!glob.empty() && glob.front() == '/') glob.erase(0, 1);
            if (glob_matches(glob, p)) {
                resource = true;
                break;
            }
        }
        if (!resource) continue;
        if (entry.matches.empty()) return true;
        for (const auto& m : entry.matches) {
            auto pattern = MatchPattern::parse(m);
            if (pattern && pattern->matches_url(page_url)) return true;
        }
    }
    return false;
}

}  // namespace vanu::webext
