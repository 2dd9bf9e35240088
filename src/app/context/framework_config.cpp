/*
 * Reads the framework configuration in two passes. First, nlohmann's parser runs with a callback
 * that keeps a stack of Frame records, one for each open object or array, and gives each a dotted
 * path such as "app.security". At each key the callback checks record_keys and remembers the first
 * repeated known key. Once parsing succeeds, read_framework_config rejects that duplicate and then
 * walks the parsed tree with Reader. Reader's helpers leave the output untouched when a key is
 * absent and report a wrong type with the member's full path.
 */
#include "app/context/framework_config.h"

#include <set>

namespace vanu {
namespace {

using nlohmann::json;

// The objects of the document that are records, with the keys each one knows. A repeated key is
// an error only where the record knows the key; elsewhere the usual last-one-wins applies.
const std::map<std::string, std::set<std::string>>& record_keys() {
    // Map keys are paths built by member_path, and the empty path is the top-level object. Any key
    // inside an object whose path is not listed may repeat freely, for example the members of
    // app.security.headers.
    static const std::map<std::string, std::set<std::string>> keys = {
        {"", {"productName", "identifier", "version", "mainBinaryName", "app", "build", "bundle"}},
        {"app", {"publicPageApi", "security", "trayIcon"}},
        {"app.security", {"headers", "csp"}},
        {"app.trayIcon", {"id", "iconPath"}},
        {"build", {"frontendDist"}},
        {"bundle", {"active", "targets", "icon"}},
    };
    return keys;
}

// One open container during parsing. seen holds the known keys met so far in this object, and
// pending_key is the last key read, which gives the next child container its path.
struct Frame {
    bool object = false;
    std::string path;
    std::set<std::string> seen;
    std::string pending_key;
};

// For example, "" with "app" gives "app", and "app" with "security" gives "app.security".
std::string member_path(const std::string& record, const std::string& key) {
    return record.empty() ? key : record + "." + key;
}

class Reader {
public:

    // Assigns only when the key is present, so an optional that is already set keeps its value
    // when the key is missing.
    Result<void> text(const json& record, const std::string& path, const char* key, std::optional<std::string>& out) {
        auto it = record.find(key);
        if (it == record.end()) return {};
        if (!it->is_string()) return wrong_type(member_path(path, key), "a text");
        out = it->get<std::string>();
        return {};
    }
    // An absent key leaves out unchanged, so the field keeps its default.
    Result<void> flag(const json& record, const std::string& path, const char* key, bool& out) {
        auto it = record.find(key);
        if (it == record.end()) return {};
        if (!it->is_boolean()) return wrong_type(member_path(path, key), "true or false");
        out = it->get<bool>();
        return {};
    }
    // The single-text form replaces out, while the list form appends to it. An empty list adds
    // nothing, and a non-text item stops with an error after the earlier items were already
    // appended.
    Result<void> texts(const json& record, const std::string& path, const char* key, std::vector<std::string>& out) {
        auto it = record.find(key);
        if (it == record.end()) return {};
        if (it->is_string()) {  // a single text stands for a list of one
            out = {it->get<std::string>()};
            return {};
        }
        if (!it->is_array()) return wrong_type(member_path(path, key), "a list of texts");
        for (const auto& item : *it) {
            if (!item.is_string()) return wrong_type(member_path(path, key), "a list of texts");
            out.push_back(item.get<std::string>());
        }
        return {};
    }
    // A nested record: absent gives nullptr; present must be an object.
    Result<const json*> record(const json& parent, const std::string& path, const char* key) {
        auto it = parent.find(key);
        if (it == parent.end()) return static_cast<const json*>(nullptr);
        if (!it->is_object()) return wrong_type(member_path(path, key), "an object");
        // Points into parent, so the pointer is valid only while the parsed document lives.
        return &*it;
    }

    // Static, so read_framework_config can build the same message directly for the app.security
    // members it checks by hand.
    static Error wrong_type(const std::string& path, const char* expected) {
        return fail("invalid type for `" + path + "`: expected " + expected);
    }

};

}  // namespace

Result<FrameworkConfig> read_framework_config(std::string_view text) {
    std::vector<Frame> stack;
    std::optional<std::string> duplicate;
    // Always returns true, so every parsed value is kept and the callback only watches. Containers
    // are pushed at their start and popped at their end, so stack.back() is the innermost open
    // container when a key arrives.
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start: {
                Frame frame;
                frame.object = event == json::parse_event_t::object_start;
                // A child of an object takes the pending key as its path, and a child of an array
                // takes the array's path plus "[]". Objects inside arrays therefore never match a
                // record path.
                if (!stack.empty())
                    frame.path = stack.back().object ? member_path(stack.back().path, stack.back().pending_key)
                                                     : stack.back().path + "[]";
                stack.push_back(std::move(frame));
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case json::parse_event_t::key: {
                // Key events arrive only inside an object, so the stack is not empty here.
                Frame& frame = stack.back();
                frame.pending_key = parsed.get<std::string>();
                auto known = record_keys().find(frame.path);
                // insert fails for a key already seen in this object. Only the first such path is
                // kept, so the error names the earliest repeat:
                // {"app":{"trayIcon":{},"trayIcon":{}}} records "app.trayIcon".
                if (known != record_keys().end() && known->second.count(frame.pending_key) &&
                    !frame.seen.insert(frame.pending_key).second && !duplicate)
                    duplicate = member_path(frame.path, frame.pending_key);
                break;
            }
            case json::parse_event_t::value:
                break;
        }
        return true;
    };
    json doc;
    try {
        // A syntax error throws parse_error before any duplicate is reported, so malformed text
        // always gets the parser's message.
        doc = json::parse(text.begin(), text.end(), watch);
    } catch (const json::parse_error& e) {
        return fail(e.what());
    }
    if (duplicate) return fail("duplicate field `" + *duplicate + "`");
    // Checked after the duplicate test, so a top-level array or scalar gets this message.
    if (!doc.is_object()) return fail("the configuration must be a JSON object");

    Reader reader;
    FrameworkConfig config;
    // Read into a local optional because the record's field is plain text. The type check runs
    // before the presence check, so {"identifier": 1} reports a wrong type rather than a missing
    // field.
    std::optional<std::string> identifier;
    if (auto r = reader.text(doc, "", "identifier", identifier); !r) return Error{r.error()};
    if (!identifier) return fail("missing field `identifier`");
    config.identifier = *identifier;
    if (auto r = reader.text(doc, "", "productName", config.product_name); !r) return Error{r.error()};
    if (auto r = reader.text(doc, "", "version", config.version); !r) return Error{r.error()};
    if (auto r = reader.text(doc, "", "mainBinaryName", config.main_binary_name); !r) return Error{r.error()};

    auto app = reader.record(doc, "", "app");
    if (!app) return Error{app.error()};
    // The pointer is null when "app" is absent, and then the whole section is skipped.
    if (*app) {
        if (auto r = reader.flag(**app, "app", "publicPageApi", config.public_page_api); !r) return Error{r.error()};
        auto security = reader.record(**app, "app", "security");
        if (!security) return Error{security.error()};
        if (*security) {
            const json& s = **security;
            if (auto h = s.find("headers"); h != s.end()) {
                if (!h->is_object()) return Reader::wrong_type("app.security.headers", "an object");
                // Copied as a whole object; its member values are not checked.
                config.security_headers = *h;
            }
            if (auto c = s.find("csp"); c != s.end()) {
                // An explicit null is accepted and stored, which leaves csp as null, just as when
                // the key is left out.
                if (!c->is_null() && !c->is_string() && !c->is_object())
                    return Reader::wrong_type("app.security.csp", "null, a text or an object");
                config.csp = *c;
            }
        }
        auto tray = reader.record(**app, "app", "trayIcon");
        if (!tray) return Error{tray.error()};
        if (*tray) {
            std::optional<std::string> id, icon_path;
            if (auto r = reader.text(**tray, "app.trayIcon", "id", id); !r) return Error{r.error()};
            if (auto r = reader.text(**tray, "app.trayIcon", "iconPath", icon_path); !r) return Error{r.error()};
            // Once trayIcon is present, iconPath is required, while a missing id becomes empty
            // text.
            if (!icon_path) return fail("missing field `app.trayIcon.iconPath`");
            config.tray_icon = TrayIconSection{id.value_or(""), *icon_path};
        }
    }
    auto build = reader.record(doc, "", "build");
    if (!build) return Error{build.error()};
    if (*build)
        if (auto r = reader.text(**build, "build", "frontendDist", config.frontend_dist); !r) return Error{r.error()};
    auto bundle = reader.record(doc, "", "bundle");
    if (!bundle) return Error{bundle.error()};
    if (*bundle) {
        if (auto r = reader.flag(**bundle, "bundle", "active", config.bundle_active); !r) return Error{r.error()};
        if (auto r = reader.texts(**bundle, "bundle", "targets", config.bundle_targets); !r) return Error{r.error()};
        if (auto r = reader.texts(**bundle, "bundle", "icon", config.bundle_icons); !r) return Error{r.error()};
    }
    return config;
}

}  // namespace vanu
