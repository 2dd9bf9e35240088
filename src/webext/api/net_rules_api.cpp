// declarativeNetRequest: an extension's rules become one WebKit content filter, compiled once and
// kept in its data folder, which WebKit applies in the web process without the page's scripts
// waiting on us. Dynamic rules and the extension's choice of rulesets outlive the program; session
// rules do not.
#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "util/atomic_file.h"
#include "util/diagnose.h"
#include "util/json_bounded.h"
#include "util/text_file.h"
#include "webext/api/api_state.h"
#include "webext/api/net_rule_book.h"
#include "webext/api/net_rules.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// Limits on rule counts. update_rules checks the dynamic, session and regex limits against each
// list as it would stand after an update. updateEnabledRulesets checks the ruleset and static-rule
// limits, and getAvailableStaticRuleCount also uses the static allowance.
constexpr std::size_t kMaxDynamicRules = 30000;
constexpr std::size_t kMaxSessionRules = 5000;
constexpr std::size_t kMaxRegexRules = 1000;
constexpr std::size_t kMaxEnabledRulesets = 50;
constexpr std::size_t kStaticRuleAllowance = 30000;

// State of one load-or-compile of a content filter. prepare_content_filter allocates it on the
// heap and passes it as the callback data, and the callback that finishes the work deletes it. The
// destructor drops the store reference taken by webkit_user_content_filter_store_new.
struct Preparing {
    WebKitUserContentFilterStore* store;
    std::string identifier;
    std::string list;
    // done gets the filter or an error, plus true when the list was compiled now or false when an
    // earlier compilation was loaded from the store.
    std::function<void(Result<ContentFilter>, bool)> done;
    ~Preparing() { g_object_unref(store); }
};

// The ContentFilter owns the reference the finish call returned and releases it with
// webkit_user_content_filter_unref.
ContentFilter wrap(WebKitUserContentFilter* filter) { return ContentFilter(filter, webkit_user_content_filter_unref); }

// Second step, after WebKit compiled and stored the list. Taking ownership at once frees the
// Preparing on both the success and the failure path.
void filter_saved(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Preparing> preparing(static_cast<Preparing*>(data));
    g_autoptr(GError) error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    // When WebKit gave no GError the message falls back to fixed text.
    if (!filter) {
        preparing->done(Error{error ? error->message : "WebKit did not compile the rules"}, true);
        return;
    }
    preparing->done(wrap(filter), true);
}

// First step: look for a filter already stored under the identifier. The pointer is not owned here
// because on a miss the same Preparing travels on to filter_saved.
void filter_loaded(GObject* source, GAsyncResult* result, gpointer data) {
    auto* preparing = static_cast<Preparing*>(data);
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
    // Found in the store, so nothing is compiled and done is told false.
    if (filter) {
        std::unique_ptr<Preparing> owned(preparing);
        owned->done(wrap(filter), false);
        return;
    }
    // Any load failure leads to compiling the JSON list. It is saved under the same identifier, so
    // a later load of the same rules finds it.
    g_autoptr(GBytes) bytes = g_bytes_new(preparing->list.data(), preparing->list.size());
    webkit_user_content_filter_store_save(preparing->store, preparing->identifier.c_str(), bytes, nullptr, filter_saved,
                                          preparing);
}

// Hex SHA-256 of the text cut to its first 32 hex digits (128 bits), used to tell lists apart in
// filter identifiers.
std::string digest(const std::string& text) {
    g_autofree gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), -1);
    return std::string(sum).substr(0, 32);
}

// Used to leave out regexFilter rules in the fallback compile and to count them against
// kMaxRegexRules.
bool has_regex(const json& rule) {
    return rule.contains("condition") && rule["condition"].is_object() && rule["condition"].contains("regexFilter");
}

// Rule objects as the extension gets them back: what it gave, and the default priority.
json described(const std::vector<json>& rules, const json& ids) {
    // Each rule is a copy, so adding the default priority leaves the stored rules unchanged.
    json out = json::array();
    for (json rule : rules) {
        // A non-array ids (no ruleIds given) returns every rule. An array keeps only rules whose
        // id equals one of its elements, so an empty array returns none.
        if (ids.is_array() && std::find(ids.begin(), ids.end(), rule["id"]) == ids.end()) continue;
        if (!rule.contains("priority")) rule["priority"] = 1;
        out.push_back(std::move(rule));
    }
    return out;
}

// The store keeps only the filter in force: those of earlier rules, in this run or an earlier
// one, go.
void forget_others(const std::string& folder, const std::string& kept) {
    // Lists the store's identifiers asynchronously, then removes each one that differs from kept;
    // with an empty kept every stored filter goes.
    g_autoptr(WebKitUserContentFilterStore) store = webkit_user_content_filter_store_new(folder.c_str());
    webkit_user_content_filter_store_fetch_identifiers(
        store, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // The heap copy of kept, made when the fetch started, is freed here when the fetch
            // answers.
            std::unique_ptr<std::string> keep(static_cast<std::string*>(data));
            auto* found = WEBKIT_USER_CONTENT_FILTER_STORE(source);
            g_auto(GStrv) identifiers = webkit_user_content_filter_store_fetch_identifiers_finish(found, result);
            // identifiers is null when the fetch failed, and the loop then does nothing.
            for (gchar** id = identifiers; id && *id; ++id) {
                if (*keep == *id) continue;
                webkit_user_content_filter_store_remove(
                    found, *id, nullptr,
                    +[](GObject* owner, GAsyncResult* removed, gpointer) {
                        // Removal errors are dropped.
                        webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(owner), removed,
                                                                       nullptr);
                    },
                    nullptr);
            }
        },
        new std::string(kept));
}

}  // namespace

// Loads the filter named identifier from folder, or compiles list into it when none is stored, and
// calls done once with the result. The folder is created, owner-only, before the store opens on
// it.
void prepare_content_filter(const std::string& folder, const std::string& identifier, const std::string& list,
                            std::function<void(Result<ContentFilter>, bool)> done) {
    g_mkdir_with_parents(folder.c_str(), 0700);
    auto* preparing =
        new Preparing{webkit_user_content_filter_store_new(folder.c_str()), identifier, list, std::move(done)};
    webkit_user_content_filter_store_load(preparing->store, identifier.c_str(), nullptr, filter_loaded, preparing);
}

// The book reaches the controller's configuration, content managers and contexts through owner.
NetRuleBook::NetRuleBook(ExtensionApis::State* owner) : state(owner) {}

// Each installed filter is taken off every content manager. A temporary store made for a
// non-persistent configuration is then deleted with its compiled filters, ignoring errors.
NetRuleBook::~NetRuleBook() {
    for (const auto& ucm : state->controller->content_managers())
        for (const auto& [id, rules] : by_context)
            if (!rules.filter_id.empty())
                webkit_user_content_manager_remove_filter_by_id(ucm.get(), rules.filter_id.c_str());
    if (!temporary_store.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(temporary_store, ignored);
    }
}

// Empty when the configuration is not persistent or has no storage folder, and save and
// context_loaded then keep nothing on disk. Example: folder "/data" and id "abc" give
// "/data/abc.net-rules.json".
std::string NetRuleBook::file_for(const std::string& context_id) const {
    const auto& config = state->controller->configuration();
    if (!config.is_persistent() || config.storage_folder.empty()) return {};
    return config.storage_folder + "/" + context_id + ".net-rules.json";
}

// Reads and checks a ruleset's JSON file on first request and caches the result in
// rules.static_rules. An empty list is cached too when the context is gone or the file cannot be
// read, so each ruleset is looked up at most once per Rules.
const std::vector<json>& NetRuleBook::static_rules(const std::string& context_id, Rules& rules,
                                                   const std::string& ruleset) {
    auto found = rules.static_rules.find(ruleset);
    if (found != rules.static_rules.end()) return found->second;
    std::vector<json>& kept = rules.static_rules[ruleset];
    auto context = state->controller->context_for_identifier(context_id);
    if (!context) return kept;
    // operator[] yields "" for a ruleset without a path, and an empty path counts as outside.
    const std::string& path = rules.paths[ruleset];
    // Only the extension's own files.
    const bool inside =
        !path.empty() && path[0] != '/' && std::filesystem::path(path).lexically_normal().string().rfind("..", 0) != 0;
    auto text =
        inside ? read_text_file(context->extension().folder() + "/" + path) : Result<std::string>(Error{"outside"});
    // A read failure and unparsable text both end as a non-array and are reported once.
    const json list = text ? vanu::json::parse_bounded_or_discarded(*text) : json();
    const std::string name = context->extension().name();
    if (!list.is_array()) {
        diagnose(name + ": the rules of ruleset \"" + ruleset + "\" (" + path + ") cannot be read");
        return kept;
    }
    // Ids must be unique within one ruleset only; the same id may appear in another ruleset or
    // among dynamic rules.
    std::set<long long> ids;
    for (const auto& rule : list) {
        std::string error = check_net_rule(rule);
        // Only rules check_net_rule accepted reach the id lookup, and a later duplicate of an
        // accepted id is refused.
        if (error.empty() && !ids.insert(rule["id"].get<long long>()).second)
            error = "Rule with id " + std::to_string(rule["id"].get<long long>()) + " does not have a unique ID.";
        // A bad rule is reported and skipped, and the rest of the ruleset still applies.
        if (!error.empty()) {
            diagnose(std::string(name)
                         .append(": ruleset \"")
                         .append(ruleset)
                         .append("\": ")
                         .append(error)
                         .append(" It is ignored."));
            continue;
        }
        kept.push_back(rule);
    }
    return kept;
}

// Starts a recompile of the context's rules. Bumping generation makes any compile still in flight
// stale, so only the latest one installs, and done is queued for that install to answer. An
// unknown context answers at once.
void NetRuleBook::apply(const std::string& context_id, std::function<void()> done) {
    auto it = by_context.find(context_id);
    if (it == by_context.end()) {
        if (done) done();
        return;
    }
    Rules& rules = it->second;
    if (done) rules.waiting.push_back(std::move(done));
    // While applying is set, handle_net_rules queues calls instead of answering from rules not yet
    // in force.
    rules.applying = true;
    compile(context_id, ++rules.generation, true);
}

// Builds the content blocker from the enabled static rulesets in manifest order, then the dynamic
// rules, then the session rules, and has it compiled or loaded. with_regex false leaves out every
// regexFilter rule, and a stale generation stops here.
void NetRuleBook::compile(const std::string& context_id, unsigned generation, bool with_regex) {
    auto it = by_context.find(context_id);
    if (it == by_context.end() || it->second.generation != generation) return;
    Rules& rules = it->second;
    std::vector<json> all;
    auto take = [&](const std::vector<json>& list) {
        for (const auto& rule : list)
            if (with_regex || !has_regex(rule)) all.push_back(rule);
    };
    for (const auto& ruleset : rules.rulesets)
        if (rules.enabled.count(ruleset)) take(static_rules(context_id, rules, ruleset));
    take(rules.dynamic);
    take(rules.session);
    const ContentBlocker blocker = content_blocker_for(all);
    // With no expressible rules, install runs with no filter, which removes the old one and
    // answers the waiting calls.
    if (blocker.rules.empty()) {
        install(context_id, generation, nullptr, "");
        return;
    }
    const std::string list = blocker.rules.dump();
    // Named after what it holds: the same rules at the next start load from the store.
    const std::string identifier = "vanu-net-rules-" + digest(context_id + "\n" + list);
    // When the rules are the same and a filter is already held, nothing is compiled, but install
    // still runs to clear applying and answer the waiting calls.
    if (identifier == rules.filter_id && rules.filter) {
        install(context_id, generation, rules.filter, identifier);
        return;
    }
    // The callback may run after the book is destroyed, and the weak pointer makes it do nothing
    // then.
    std::weak_ptr<NetRuleBook> weak = weak_from_this();
    prepare_content_filter(rules.store, identifier, list,
                           [weak, context_id, generation, with_regex, identifier](Result<ContentFilter> filter, bool) {
                               auto book = weak.lock();
                               if (!book) return;
                               if (filter) {
                                   book->install(context_id, generation, *filter, identifier);
                                   return;
                               }
                               diagnose("The network rules of " + context_id + " were not compiled: " + filter.error());
                               // Should WebKit refuse a regex we let through, the other rules still apply.
                               if (with_regex) {
                                   diagnose("They apply without their regexFilter rules");
                                   book->compile(context_id, generation, false);
                               } else {
                                   book->install(context_id, generation, nullptr, "");
                               }
                           });
}

// Puts a finished filter in force if its generation is still current. A changed identifier swaps
// the old filter for the new one on every content manager and clears other filters from the store;
// an unchanged one only updates state. The queued callbacks then run.
void NetRuleBook::install(const std::string& context_id, unsigned generation, ContentFilter filter,
                          const std::string& identifier) {
    auto found = by_context.find(context_id);
    // A later change is on its way: its own install answers the calls.
    if (found == by_context.end() || found->second.generation != generation) return;
    Rules& rules = found->second;
    if (identifier != rules.filter_id) {
        for (const auto& ucm : state->controller->content_managers()) {
            if (!rules.filter_id.empty())
                webkit_user_content_manager_remove_filter_by_id(ucm.get(), rules.filter_id.c_str());
            if (filter) webkit_user_content_manager_add_filter(ucm.get(), filter.get());
        }
        // With identifier "" (no filter) every stored filter of this context is removed.
        forget_others(rules.store, identifier);
    }
    rules.filter = std::move(filter);
    rules.filter_id = identifier;
    rules.applying = false;
    // Moved out first so a callback that starts another apply queues into a fresh list, not the
    // one being walked. clear() leaves the moved-from vector known to be empty.
    auto waiting = std::move(rules.waiting);
    rules.waiting.clear();
    for (auto& answer : waiting) answer();
}

// Writes the dynamic rules, and writes the enabled rulesets only once the extension has changed
// them. An untouched choice therefore follows the manifest's defaults at the next start.
void NetRuleBook::save(const std::string& context_id) {
    const std::string file = file_for(context_id);
    auto it = by_context.find(context_id);
    if (file.empty() || it == by_context.end()) return;
    json kept = {{"dynamic", it->second.dynamic}};
    if (it->second.enabled_changed) kept["enabled"] = it->second.enabled;
    if (auto written = write_file_atomically(file, kept.dump()); !written)
        diagnose("The network rules of " + context_id + " cannot be kept: " + written.error());
}

// Sets up a context that holds either declarativeNetRequest permission. It reads the manifest's
// rulesets, picks the store folder, restores kept dynamic rules and enabled rulesets, then starts
// the first compile. Other contexts get no entry, so handle_net_rules refuses their calls.
void NetRuleBook::context_loaded(Context& context) {
    if (!context.has_permission("declarativeNetRequest") &&
        !context.has_permission("declarativeNetRequestWithHostAccess"))
        return;
    const std::string& id = context.unique_identifier();
    Rules& rules = by_context[id];
    const json& manifest = context.extension().manifest();
    const json resources =
        manifest.contains("declarative_net_request") && manifest["declarative_net_request"].is_object()
            ? manifest["declarative_net_request"].value("rule_resources", json::array())
            : json::array();
    // A missing or non-array rule_resources gives no rulesets.
    for (const auto& resource : resources.is_array() ? resources : json::array()) {
        if (!resource.is_object() || !resource.contains("id") || !resource["id"].is_string() ||
            !resource.contains("path") || !resource["path"].is_string()) {
            diagnose(context.extension().name() +
                     ": a declarative_net_request.rule_resources entry without a string "
                     "\"id\" and \"path\" is ignored");
            continue;
        }
        const std::string ruleset = resource["id"].get<std::string>();
        // Ids starting with '_' are refused, and a repeated id keeps its first entry.
        if (ruleset.empty() || ruleset[0] == '_' || rules.paths.count(ruleset)) {
            diagnose(context.extension().name() + ": ruleset id \"" + ruleset + "\" is invalid or repeated; ignored");
            continue;
        }
        rules.rulesets.push_back(ruleset);
        rules.paths[ruleset] = resource["path"].get<std::string>();
        // Only a literal true enables a ruleset, and once 50 are enabled, later ones in manifest
        // order stay off.
        if (resource.value("enabled", false) == true && rules.enabled.size() < kMaxEnabledRulesets)
            rules.enabled.insert(ruleset);
    }
    const auto& config = state->controller->configuration();
    if (config.is_persistent() && !config.storage_folder.empty()) {
        // When persistent, compiled filters sit in the storage folder and survive restarts.
        // Otherwise all contexts share one temporary folder, each in its own subfolder, falling
        // back to the system temp dir when the folder cannot be made.
        rules.store = config.storage_folder + "/" + id + ".content-filters";
    } else {
        if (temporary_store.empty()) {
            g_autofree gchar* made = g_dir_make_tmp("vanu-net-rules-XXXXXX", nullptr);
            temporary_store = made ? made : g_get_tmp_dir();
        }
        rules.store = temporary_store + "/" + id;
    }
    if (const std::string file = file_for(id); !file.empty()) {
        if (auto text = read_text_file(file)) {
            const json kept = vanu::json::parse_bounded_or_discarded(*text);
            // Kept dynamic rules are checked again, and those that fail are dropped without a
            // message.
            if (kept.is_object() && kept.contains("dynamic") && kept["dynamic"].is_array())
                for (const auto& rule : kept["dynamic"])
                    if (check_net_rule(rule).empty()) rules.dynamic.push_back(rule);
            // A kept choice replaces the manifest's enabled set entirely, keeping only rulesets
            // the manifest still lists; the 50-ruleset limit is not applied here.
            if (kept.is_object() && kept.contains("enabled") && kept["enabled"].is_array()) {
                rules.enabled.clear();
                rules.enabled_changed = true;
                for (const auto& ruleset : kept["enabled"])
                    if (ruleset.is_string() && rules.paths.count(ruleset.get<std::string>()))
                        rules.enabled.insert(ruleset.get<std::string>());
            }
        }
    }
    // No callback is given: only calls that arrive meanwhile wait on this first compile.
    apply(id, nullptr);
}

// Takes the context's filter off every content manager and drops its state. Queued callbacks run
// after the erase, so a queued call finds no entry and is refused.
void NetRuleBook::context_unloaded(Context& context) {
    auto it = by_context.find(context.unique_identifier());
    if (it == by_context.end()) return;
    if (!it->second.filter_id.empty())
        for (const auto& ucm : state->controller->content_managers())
            webkit_user_content_manager_remove_filter_by_id(ucm.get(), it->second.filter_id.c_str());
    auto waiting = std::move(it->second.waiting);
    by_context.erase(it);
    for (auto& answer : waiting) answer();
}

// A new content manager gets every filter in force. A compile still running adds its filter later
// through install's loop over content managers.
void NetRuleBook::content_manager_added(WebKitUserContentManager* ucm) {
    for (const auto& [id, rules] : by_context)
        if (rules.filter) webkit_user_content_manager_add_filter(ucm, rules.filter.get());
}

namespace {

// Applies an update of dynamic or session rules as browsers do: removals first, then additions,
// all or nothing.
std::string update_rules(std::vector<json>& rules, const json& options, std::size_t limit, const char* kind) {
    // Works on a copy and assigns it only on success, so any error leaves rules untouched. Returns
    // "" or the browsers' error text.
    std::vector<json> next;
    // A non-array removeRuleIds removes nothing, and ids not present are ignored.
    const json removed = options.contains("removeRuleIds") ? options["removeRuleIds"] : json::array();
    for (const auto& rule : rules)
        if (!removed.is_array() || std::find(removed.begin(), removed.end(), rule["id"]) == removed.end())
            next.push_back(rule);
    const json added = options.contains("addRules") ? options["addRules"] : json::array();
    for (const auto& rule : added.is_array() ? added : json::array()) {
        if (std::string error = check_net_rule(rule); !error.empty()) return error;
        // Ids are compared with the kept rules and the rules added earlier in this call, so an
        // added id may reuse one removed in the same call. Example: with rules 1 and 2, removing
        // [2] and adding id 2 is accepted.
        if (std::any_of(next.begin(), next.end(), [&](const json& r) { return r["id"] == rule["id"]; }))
            return "Rule with id " + std::to_string(rule["id"].get<long long>()) + " does not have a unique ID.";
        next.push_back(rule);
    }
    // Limits count the result, not the request. With 5000 session rules, removing one and adding
    // one stays at 5000 and passes.
    if (next.size() > limit) return std::string(kind) + " rule count exceeded.";
    if (std::count_if(next.begin(), next.end(), has_regex) > static_cast<long>(kMaxRegexRules))
        return std::string(kind) + " rule count for regex rules exceeded.";
    rules = std::move(next);
    return "";
}

}  // namespace

// Dispatches one declarativeNetRequest call for the sender's context, resolving or rejecting
// through reply.
void handle_net_rules(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    NetRuleBook& book = *state.net_rules;
    const std::string id = context.unique_identifier();
    auto it = book.by_context.find(id);
    // Content scripts, and contexts without either permission, get not_supported.
    if (call.sender.kind == SenderKind::ContentScript || it == book.by_context.end()) {
        reply.reject(not_supported(call));
        return;
    }
    NetRuleBook::Rules& rules = it->second;
    // Answers tell the rules in force: a call made while they are being compiled waits for them.
    if (rules.applying) {
        // The call is copied to answer later with its web view pointer cleared. The weak ApiState
        // drops the call if the API state is gone by then.
        ApiCall later = call;
        later.sender.web_view = nullptr;
        std::weak_ptr<ApiState> weak = state.weak_from_this();
        rules.waiting.push_back([weak, later, reply] {
            if (auto alive = weak.lock()) handle_net_rules(*alive, later, reply);
        });
        return;
    }
    const std::string& method = call.method;
    const json& options = arg(call, 0);
    // Rejects on error. On success it answers only after apply's compile has installed the new
    // rules.
    auto applied = [&book, id, reply](std::string error) {
        if (!error.empty()) {
            reply.reject(std::move(error));
            return;
        }
        book.apply(id, [reply] { reply.resolve(); });
    };
    if (method == "updateDynamicRules") {
        std::string error = update_rules(rules.dynamic, options, kMaxDynamicRules, "Dynamic");
        // Dynamic rules are saved before compiling, so the kept file holds them even if compiling
        // fails.
        if (error.empty()) book.save(id);
        applied(std::move(error));
    } else if (method == "updateSessionRules") {
        applied(update_rules(rules.session, options, kMaxSessionRules, "Session"));
    } else if (method == "getDynamicRules" || method == "getSessionRules") {
        const json ids = options.is_object() && options.contains("ruleIds") ? options["ruleIds"] : json();
        reply.resolve(described(method == "getDynamicRules" ? rules.dynamic : rules.session, ids));
    } else if (method == "updateEnabledRulesets") {
        std::set<std::string> enabled = rules.enabled;
        // Disables run before enables, so an id in both lists ends enabled. One unknown id rejects
        // the whole call and changes nothing.
        for (const char* key : {"disableRulesetIds", "enableRulesetIds"}) {
            const json list = options.is_object() && options.contains(key) ? options[key] : json::array();
            for (const auto& ruleset : list) {
                // Non-string ids are named by their JSON text in the error and never match a
                // ruleset.
                const std::string name = ruleset.is_string() ? ruleset.get<std::string>() : ruleset.dump();
                if (!rules.paths.count(name)) {
                    reply.reject("Invalid ruleset id: " + name + ".");
                    return;
                }
                if (key[0] == 'd')
                    enabled.erase(name);
                else
                    enabled.insert(name);
            }
        }
        if (enabled.size() > kMaxEnabledRulesets) {
            reply.reject("The number of enabled static rulesets exceeds the enabled ruleset count limit.");
            return;
        }
        std::size_t count = 0;
        // Counting reads the files of newly enabled rulesets, filling the cache that compile uses.
        for (const auto& ruleset : enabled) count += book.static_rules(id, rules, ruleset).size();
        if (count > kStaticRuleAllowance) {
            reply.reject("The set of enabled rulesets exceeds the rule count limit.");
            return;
        }
        rules.enabled = std::move(enabled);
        rules.enabled_changed = true;
        book.save(id);
        applied("");
    } else if (method == "getEnabledRulesets") {
        json out = json::array();
        for (const auto& ruleset : rules.rulesets)
            if (rules.enabled.count(ruleset)) out.push_back(ruleset);
        reply.resolve(std::move(out));
    } else if (method == "getAvailableStaticRuleCount") {
        std::size_t count = 0;
        for (const auto& ruleset : rules.enabled) count += book.static_rules(id, rules, ruleset).size();
        // Clamped at zero: with 31000 enabled static rules the answer is 0 rather than a
        // wrapped-around size.
        reply.resolve(kStaticRuleAllowance - std::min(count, kStaticRuleAllowance));
    } else if (method == "isRegexSupported") {
        const std::string regex = options.is_object() && options.contains("regex") && options["regex"].is_string()
                                      ? options["regex"].get<std::string>()
                                      : "";
        // One the content blockers cannot take counts as one the rules' dialect has not.
        if (regex.empty() || !regex_is_valid(regex) || !webkit_regex(regex))
            reply.resolve({{"isSupported", false}, {"reason", "syntaxError"}});
        else
            reply.resolve({{"isSupported", true}});
    } else {
        reply.reject(not_supported(call));
    }
}

}  // namespace vanu::webext
