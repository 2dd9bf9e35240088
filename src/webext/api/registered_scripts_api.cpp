// scripting.registerContentScripts and the calls beside it: scripts an extension adds at run time,
// injected as its manifest's content scripts are, into documents loaded from then on. Those that
// persist across sessions are kept with the extension's data and come back when it loads.
#include <algorithm>
#include <filesystem>
#include <set>

#include "util/atomic_file.h"
#include "util/diagnose.h"
#include "util/text_file.h"
#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// Empty when the configuration is not persistent or has no storage folder; then nothing is saved
// or loaded. Example: folder "/d" and context id "x" give "/d/x.scripts.json".
std::string store_file(ApiState& state, const Context& context) {
    const auto& config = state.controller->configuration();
    if (!config.is_persistent() || config.storage_folder.empty()) return {};
    return config.storage_folder + "/" + context.unique_identifier() + ".scripts.json";
}

// One list per context id, in registration order, created empty on first access.
std::vector<json>& scripts_of(ApiState& state, const Context& context) {
    return state.registered_scripts[context.unique_identifier()];
}

// The browsers' texts for a pattern our parser refuses.
std::string pattern_error(const std::string& ours) {
    // Our parser's message is matched by prefix, and anything not recognised becomes "Invalid
    // host.".
    static const std::pair<const char*, const char*> texts[] = {
        {"Missing \"://\"", "Missing scheme separator."},
        {"Unsupported scheme", "Invalid scheme."},
        {"Missing path", "Empty path."},
        {"Missing host", "Empty host."},
        {"Invalid port", "Invalid port."},
        {"Invalid host wildcard", "Invalid host wildcard."},
    };
    for (const auto& [prefix, text] : texts)
        if (ours.rfind(prefix, 0) == 0) return text;
    return "Invalid host.";
}

// Gives "" when id is absent. form_error has already refused an id that is not a string.
std::string script_id(const json& script) { return script.value("id", ""); }

// Signed and unsigned integers both read as "integer", and null or any other kind reads as "null".
std::string type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "number";
        case json::value_t::string: return "string";
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        default: return "null";
    }
}

// Example: expected("boolean", 3) gives "Invalid type: expected boolean, found integer.".
std::string expected(const char* type, const json& value) {
    return std::string("Invalid type: expected ") + type + ", found " + type_name(value) + ".";
}

// Only the first element that is not a string is reported: ["a",1] gives "Error at index 1:
// Invalid type: expected string, found integer.".
std::optional<std::string> string_list_error(const json& value) {
    if (!value.is_array()) return expected("array", value);
    for (std::size_t i = 0; i < value.size(); ++i)
        if (!value[i].is_string()) return "Error at index " + std::to_string(i) + ": " + expected("string", value[i]);
    return std::nullopt;
}

// What is wrong with a script's form, as the browsers' argument check words it (null members count
// as left out).
std::optional<std::string> form_error(const json& script) {
    if (!script.is_object()) return expected("scripting.RegisteredContentScript", script);
    static const std::set<std::string> lists = {"matches", "excludeMatches", "js", "css"};
    static const std::set<std::string> flags = {"allFrames", "matchOriginAsFallback", "persistAcrossSessions"};
    // Members are checked in object order, so the first problem met is the one reported, and
    // unknown keys are refused.
    for (const auto& [key, value] : script.items()) {
        const std::string at = "Error at property '" + key + "': ";
        if (value.is_null()) continue;
        if (key == "id") {
            if (!value.is_string()) return at + expected("string", value);
        } else if (lists.count(key)) {
            if (auto error = string_list_error(value)) return at + *error;
        } else if (flags.count(key)) {
            if (!value.is_boolean()) return at + expected("boolean", value);
        } else if (key == "runAt") {
            if (value != "document_start" && value != "document_end" && value != "document_idle")
                return at + "Value must be one of document_end, document_idle, document_start.";
        } else if (key == "world") {
            if (value != "ISOLATED" && value != "MAIN") return at + "Value must be one of ISOLATED, MAIN.";
        } else {
            return "Unexpected property: '" + key + "'.";
        }
    }
    // The id is required even though a null id passed the loop above.
    if (!script.contains("id") || script["id"].is_null()) return std::string("Missing required property 'id'.");
    return std::nullopt;
}

std::optional<std::string> filter_error(const json& filter) {
    // A null filter is allowed and selects every script. A filter that is not an object matches no
    // signature, and "ids" is its only accepted key.
    if (filter.is_null()) return std::nullopt;
    if (!filter.is_object()) return std::string("No matching signature.");
    for (const auto& [key, value] : filter.items()) {
        if (key != "ids") return "Error at parameter 'filter': Unexpected property: '" + key + "'.";
        if (value.is_null()) continue;
        if (auto error = string_list_error(value))
            return "Error at parameter 'filter': Error at property 'ids': " + *error;
    }
    return std::nullopt;
}

std::optional<std::string> id_error(const std::string& id) {
    // Empty ids and ids that start with '_' are refused.
    if (id.empty()) return "Script's ID must not be empty";
    if (id.front() == '_') return "Script's ID '" + id + "' must not start with '_'";
    return std::nullopt;
}

// A file of the extension's folder: its text, or nothing for one that is missing or outside it.
std::optional<std::string> folder_file(const Context& context, const std::string& path) {
    std::error_code ec;
    // Canonicalising fails if the folder does not exist, and then nothing is read.
    const std::filesystem::path folder = std::filesystem::canonical(context.extension().folder(), ec);
    if (ec || path.empty()) return std::nullopt;
    // weakly_canonical resolves ".." and the symlinks of the parts that exist, so the prefix test
    // below sees where the path really leads.
    const auto full = std::filesystem::weakly_canonical(folder / path, ec);
    // The full path must start with every component of the folder. Example: folder /ext and
    // "js/a.js" give /ext/js/a.js, which passes; "../b.js" gives /b.js, which fails.
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), full.begin(), full.end());
    if (ec || end != folder.end()) return std::nullopt;
    auto text = read_text_file(full.string());
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A script as get answers it (its form checked): what it was given, lists left out when not, and
// the defaults.
json normalized(const json& given) {
    // A member that is missing or null gives the fallback.
    auto member = [&given](const char* key, const json& fallback) -> json {
        auto it = given.find(key);
        return it == given.end() || it->is_null() ? fallback : *it;
    };
    // The id is copied as given, and the defaults fill the rest; persistAcrossSessions defaults to
    // true.
    json out = {{"id", given["id"]},
                {"matches", member("matches", json::array())},
                {"allFrames", member("allFrames", false)},
                {"matchOriginAsFallback", member("matchOriginAsFallback", false)},
                {"runAt", member("runAt", "document_idle")},
                {"world", member("world", "ISOLATED")},
                {"persistAcrossSessions", member("persistAcrossSessions", true)}};
    // The optional lists appear only when given non-null, so get leaves them out otherwise.
    for (const char* list : {"excludeMatches", "js", "css"}) {
        if (!given.contains(list) || given[list].is_null()) continue;
        json paths = json::array();
        for (const auto& path : given[list]) {
            std::string text = path.get<std::string>();
            // File paths lose their leading slashes ("/a.js" becomes "a.js"), while excludeMatches
            // patterns stay as they are.
            if (list != std::string("excludeMatches"))
                while (!text.empty() && text.front() == '/') text.erase(0, 1);
            paths.push_back(std::move(text));
        }
        out[list] = std::move(paths);
    }
    return out;
}

// Checks a script (normalized) as the browsers do, reading its files into `files`.
std::optional<std::string> validate(const Context& context, const json& script,
                                    std::map<std::string, std::string>& files) {
    // Checks run in order: matches not empty, each pattern parses, at least one file, each file
    // readable. The first failure is returned.
    const std::string id = script_id(script);
    const std::string named = "Script with ID '" + id + "'";
    // normalized always sets matches, so only an empty list fails here.
    if (script["matches"].empty()) return named + " must specify at least one match.";
    for (const char* list : {"matches", "excludeMatches"}) {
        if (!script.contains(list)) continue;
        const json& patterns = script[list];
        // The error names exclude_matches in manifest spelling and gives the pattern's index
        // within its own list.
        for (std::size_t i = 0; i < patterns.size(); ++i)
            if (auto parsed = MatchPattern::parse(patterns[i].get<std::string>()); !parsed)
                return named + " has invalid value for " +
                       (list == std::string("matches") ? "matches" : "exclude_matches") + "[" + std::to_string(i) +
                       "]: " + pattern_error(parsed.error());
    }
    // The script is refused when js and css are both absent or empty.
    if (script.value("js", json::array()).empty() && script.value("css", json::array()).empty())
        return named + " must specify at least one js or css file.";
    for (const auto& [list, kind] : {std::pair{"js", "javascript"}, std::pair{"css", "css"}}) {
        if (!script.contains(list)) continue;
        for (const auto& path : script[list]) {
            const std::string file = path.get<std::string>();
            // A file already read, by an earlier script or an existing registration, is not read
            // again. The map is keyed by the normalized path.
            if (files.count(file)) continue;
            auto text = folder_file(context, file);
            if (!text) return "Could not load " + std::string(kind) + " '" + file + "' for script.";
            files[file] = std::move(*text);
        }
    }
    return std::nullopt;
}

// The script's matches cut to where the extension may run: a browser accepts any pattern but
// injects only where it has host permission.
std::vector<std::string> permitted_matches(const Context& context, const json& patterns) {
    std::vector<std::string> out;
    // Texts are de-duplicated as they are added.
    auto add = [&out](const std::string& text) {
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    };
    for (const auto& each : patterns) {
        auto pattern = MatchPattern::parse(each.get<std::string>());
        // An unparseable pattern is skipped; validate has already refused such scripts.
        if (!pattern) continue;
        // A pattern granted as a whole is kept. Otherwise the granted patterns of the context that
        // lie within it are used instead, narrowing a broad request to what is held.
        if (is_granted(context.permission_status(*pattern))) {
            add(pattern->text());
            continue;
        }
        for (const auto& [text, status] : context.match_patterns()) {
            auto granted = MatchPattern::parse(text);
            if (granted && is_granted(context.permission_status(*granted)) && pattern->contains(*granted)) add(text);
        }
    }
    return out;
}

ContentScript entry_of(const Context& context, const json& script) {
    ContentScript entry;
    // The list may end up empty when nothing is granted; apply then leaves the script out.
    entry.matches = permitted_matches(context, script["matches"]);
    for (const char* list : {"excludeMatches", "js", "css"}) {
        if (!script.contains(list)) continue;
        auto& into = list == std::string("excludeMatches") ? entry.exclude_matches
                                                           : (list == std::string("js") ? entry.js : entry.css);
        for (const auto& each : script[list]) into.push_back(each.get<std::string>());
    }
    const auto run_at = script["runAt"].get<std::string>();
    // Any other value gives DocumentIdle.
    entry.run_at = run_at == "document_start" ? RunAt::DocumentStart
                   : run_at == "document_end" ? RunAt::DocumentEnd
                                              : RunAt::DocumentIdle;
    entry.all_frames = script["allFrames"].get<bool>();
    entry.match_about_blank = script["matchOriginAsFallback"].get<bool>();
    entry.main_world = script["world"] == "MAIN";
    return entry;
}

// Hands the context's scripts to the engine, which injects them from each view's next document.
void apply(ApiState& state, Context& context, std::map<std::string, std::string> files) {
    // Without running state there is nothing to hand on, and the scripts stay only in ApiState.
    ContextState* running = context.internal_state();
    if (!running) return;
    // The list is rebuilt from the whole stored list each time, so removed scripts drop out.
    running->registered.clear();
    for (const json& script : scripts_of(state, context)) {
        ContentScript entry = entry_of(context, script);
        if (!entry.matches.empty()) running->registered.push_back(std::move(entry));
    }
    // The file texts are replaced wholesale, so callers must pass the texts of every remaining
    // script.
    running->registered_files = std::move(files);
    refresh_content_scripts(context);
}

void save(ApiState& state, Context& context) {
    const std::string file = store_file(state, context);
    if (file.empty()) return;
    json kept = json::array();
    for (const json& script : scripts_of(state, context))
        if (script["persistAcrossSessions"].get<bool>()) kept.push_back(script);
    std::error_code ec;
    // With nothing to keep the file is removed, so no stale list loads next time; a removal error
    // is ignored.
    if (kept.empty()) {
        std::filesystem::remove(file, ec);
        return;
    }
    std::filesystem::create_directories(state.controller->configuration().storage_folder, ec);
    // The write is atomic, so the file holds the old list or the new one. A failure is only
    // reported, and the call still resolves.
    if (auto written = write_file_atomically(file, kept.dump()); !written)
        diagnose("The registered scripts of " + context.unique_identifier() + " cannot be kept: " + written.error());
}

// The ids a filter names; nothing for none (an empty list names none either, as in browsers).
std::optional<std::set<std::string>> filter_ids(const json& filter) {
    // The callers treat nullopt as every script, so an absent, null or empty ids list selects all.
    if (!filter.is_object() || !filter.contains("ids") || !filter["ids"].is_array() || filter["ids"].empty())
        return std::nullopt;
    std::set<std::string> ids;
    for (const auto& id : filter["ids"])
        if (id.is_string()) ids.insert(id.get<std::string>());
    return ids;
}

// The texts of every file the scripts name (all readable: each was checked when it came in).
std::map<std::string, std::string> files_of(const Context& context, const std::vector<json>& scripts) {
    std::map<std::string, std::string> files;
    for (const json& script : scripts)
        for (const char* list : {"js", "css"})
            if (script.contains(list))
                for (const auto& path : script[list])
                    if (auto text = folder_file(context, path.get<std::string>()))
                        files[path.get<std::string>()] = std::move(*text);
    return files;
}

void register_scripts(ApiState& state, Context& context, const json& given, const Reply& reply) {
    // Existing ids are seeded first, so a new id that repeats an existing one or an earlier one in
    // this call is refused.
    auto& scripts = scripts_of(state, context);
    std::set<std::string> ids;
    for (const json& script : scripts) ids.insert(script_id(script));
    std::vector<json> added;
    // The files of already registered scripts are read first, so apply receives texts for all of
    // them.
    std::map<std::string, std::string> files = files_of(context, scripts);
    for (const json& each : given) {
        json script = normalized(each);
        const std::string id = script_id(script);
        // The first failure rejects the whole call. Nothing is added, because additions are
        // appended only after every script has passed.
        if (auto error = id_error(id)) return reply.reject(*error);
        if (!ids.insert(id).second) return reply.reject("Duplicate script ID '" + id + "'");
        // This is tested on the raw input, because normalized would fill in an empty matches list.
        if (!each.contains("matches") || each["matches"].is_null())
            return reply.reject("Script with ID '" + id + "' must specify 'matches'.");
        if (auto error = validate(context, script, files)) return reply.reject(*error);
        added.push_back(std::move(script));
    }
    scripts.insert(scripts.end(), added.begin(), added.end());
    apply(state, context, std::move(files));
    save(state, context);
    reply.resolve();
}

void update_scripts(ApiState& state, Context& context, const json& given, const Reply& reply) {
    // The function works on a copy, so a failure partway leaves the registrations untouched.
    std::vector<json> scripts = scripts_of(state, context);
    std::set<std::string> seen;
    // This map serves only to validate the updated scripts; the files of all scripts are read
    // again for apply below.
    std::map<std::string, std::string> files;
    for (const json& each : given) {
        const std::string id = each.value("id", "");
        if (auto error = id_error(id)) return reply.reject(*error);
        if (!seen.insert(id).second) return reply.reject("Duplicate script ID '" + id + "'");
        auto it = std::find_if(scripts.begin(), scripts.end(), [&](const json& s) { return script_id(s) == id; });
        if (it == scripts.end())
            return reply.reject("Script with ID '" + id + "' does not exist or is not fully registered");
        // What the update leaves out stays as it was.
        json merged = *it;
        // Null members are ignored and keep the old value, so an update cannot clear a list by
        // passing null.
        for (const auto& [key, value] : each.items())
            if (!value.is_null()) merged[key] = value;
        // The merged script is normalized again and validated as a whole.
        json script = normalized(merged);
        if (auto error = validate(context, script, files)) return reply.reject(*error);
        *it = std::move(script);
    }
    // The changes are committed only after every update has passed.
    scripts_of(state, context) = std::move(scripts);
    apply(state, context, files_of(context, scripts_of(state, context)));
    save(state, context);
    reply.resolve();
}

void unregister_scripts(ApiState& state, Context& context, const json& filter, const Reply& reply) {
    auto& scripts = scripts_of(state, context);
    const auto ids = filter_ids(filter);
    // Each id named must be valid and registered; otherwise the whole call is rejected and nothing
    // is removed.
    if (ids) {
        for (const std::string& id : *ids) {
            if (auto error = id_error(id)) return reply.reject(*error);
            if (std::none_of(scripts.begin(), scripts.end(), [&](const json& s) { return script_id(s) == id; }))
                return reply.reject("Nonexistent script ID '" + id + "'");
        }
    }
    // With no ids every script is removed.
    std::erase_if(scripts, [&](const json& s) { return !ids || ids->count(script_id(s)); });
    apply(state, context, files_of(context, scripts));
    save(state, context);
    reply.resolve();
}

}  // namespace

void handle_registered_scripts(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    // Without the "scripting" permission every method is refused as unsupported.
    if (!context.has_permission("scripting")) {
        reply.reject(not_supported(call));
        return;
    }
    const std::string& method = call.method;
    const json& first = arg(call, 0);
    const bool takes_scripts = method == "registerContentScripts" || method == "updateContentScripts";
    // Example: "Error in invocation of scripting.registerContentScripts(array scripts, optional
    // function callback): No matching signature.".
    const std::string invocation =
        "Error in invocation of scripting." + method +
        (takes_scripts ? "(array scripts, optional function callback): "
                       : "(optional scripting.ContentScriptFilter filter, optional function callback): ");
    if (call.args.size() > 1) {
        reply.reject(invocation + "No matching signature.");
        return;
    }
    if (takes_scripts) {
        if (!first.is_array()) {
            reply.reject(invocation + "No matching signature.");
            return;
        }
        for (std::size_t i = 0; i < first.size(); ++i) {
            // The first bad script is reported with its index, and every form is checked before
            // any script is registered.
            if (auto error = form_error(first[i])) {
                reply.reject(invocation + "Error at parameter 'scripts': Error at index " + std::to_string(i) + ": " +
                             *error);
                return;
            }
        }
    } else if (auto error = filter_error(first)) {
        reply.reject(invocation + *error);
        return;
    }
    if (method == "getRegisteredContentScripts") {
        // get answers the stored, normalized form.
        const auto ids = filter_ids(first);
        json out = json::array();
        for (const json& script : scripts_of(state, context))
            if (!ids || ids->count(script_id(script))) out.push_back(script);
        reply.resolve(std::move(out));
    } else if (method == "unregisterContentScripts") {
        unregister_scripts(state, context, first, reply);
    } else if (method == "registerContentScripts") {
        register_scripts(state, context, first, reply);
    } else {
        // Any method other than the three above is handled as updateContentScripts.
        update_scripts(state, context, first, reply);
    }
}

void registered_scripts_context_loaded(ApiState& state, Context& context) {
    const std::string file = store_file(state, context);
    // Loading needs a store path, the "scripting" permission and an existing file.
    if (file.empty() || !context.has_permission("scripting") || !std::filesystem::exists(file)) return;
    auto text = read_text_file(file);
    // Parsing with exceptions off yields a discarded value for bad text, which fails the array
    // test below.
    const json kept = text ? json::parse(*text, nullptr, false) : json();
    if (!kept.is_array()) {
        diagnose("The registered scripts of " + context.unique_identifier() + " are unreadable and were dropped");
        return;
    }
    auto& scripts = scripts_of(state, context);
    // The list is cleared, so loading replaces what was there instead of appending.
    scripts.clear();
    std::map<std::string, std::string> files;
    std::set<std::string> ids;
    for (const json& each : kept) {
        // A script whose files have gone since is left out, as one registered now would be refused.
        if (form_error(each)) continue;
        json script = normalized(each);
        // Scripts with bad or repeated ids are dropped silently, and the first of any repeated id
        // is kept.
        if (id_error(script_id(script)) || !ids.insert(script_id(script)).second) continue;
        if (auto error = validate(context, script, files)) {
            diagnose("A registered script of " + context.unique_identifier() + " was dropped: " + *error);
            continue;
        }
        scripts.push_back(std::move(script));
    }
    // When no script survives, nothing is applied.
    if (!scripts.empty()) apply(state, context, std::move(files));
}

void registered_scripts_context_unloaded(ApiState& state, Context& context) {
    // Only the list in memory is dropped; the saved file stays for the next load.
    state.registered_scripts.erase(context.unique_identifier());
}

}  // namespace vanu::webext
