/*
 * Runs extension contexts for the application's web views. load() gives a context its engine
 * state, serves its host and puts its content scripts into every live user content manager;
 * make_web_view_config() and did_open_tab() register further managers and install every loaded
 * context into them. A per-label "installed" record on each manager holds the scripts made for it,
 * so install_content() happens once per manager and label, and uninstall_content() and
 * refresh_content_scripts() can undo or rebuild it. Document-idle scripts of the top frame start
 * from each view's load events instead. The controller also numbers tabs and windows, and it
 * forwards their events to its observers, always iterating over a copy of the observer list.
 */
#include "webext/controller.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <utility>

#include "platform/web/command_bridge.h"
#include "platform/web/web_context.h"
#include "vanu_webext_scripts.h"
#include "webext/engine_internal.h"
#include "webext/scheme.h"
#include "webext/web_accessible_filter.h"

namespace vanu::webext {

// Ids count up from 1 and are never reused. Tabs and windows are held weakly, so numbering one
// never keeps it alive, and each lookup walks the list.
struct Controller::Ids {
    int next_tab = 1;
    int next_window = 1;
    std::vector<std::pair<std::weak_ptr<ExtTab>, int>> tabs;
    std::vector<std::pair<std::weak_ptr<ExtWindow>, int>> windows;
    // Written when a tab first gets an id and on each activation, and erased when the tab closes.
    std::map<int, double> accessed;  // tab id -> when it last became active, ms since the epoch
};

// Held weakly, so a manager dies with its views. Dead entries are pruned in make_web_view_config
// and skipped everywhere else.
struct Controller::Views {
    std::vector<std::unique_ptr<WeakObject>> managers;  // content managers of application views
};

namespace {

// The data key under which a manager keeps one context's Installed record. While that key is set,
// install_content does nothing for that label.
std::string installed_key(const std::string& label) { return "vanu-ext-installed:" + label; }

// Owns the reference returned by each user script it created. It is deleted by the destroy notify
// of the data key, that is, when the key is cleared or the manager is finalized.
struct Installed {
    std::vector<WebKitUserScript*> scripts;
    ~Installed() {
        for (auto* s : scripts) webkit_user_script_unref(s);
    }
};

// A NULL-terminated array view of strings, or nullptr for an empty list (WebKit: every URL).
class StringArray {
public:
    // The pointers point into `items`, so the vector must outlive this object and stay unchanged
    // while get() is in use.
    explicit StringArray(const std::vector<std::string>& items) {
        for (const auto& i : items) pointers_.push_back(i.c_str());
        pointers_.push_back(nullptr);
    }
    // Only the terminator is present for an empty list: {} gives pointers_ {nullptr} of size 1, so
    // get() returns nullptr.
    const gchar* const* get() const { return pointers_.size() > 1 ? pointers_.data() : nullptr; }

private:
    std::vector<const gchar*> pointers_;
};

// Keeps first-seen order and drops duplicates, for example when two match patterns yield the same
// WebKit pattern.
void append_unique(std::vector<std::string>& into, const std::vector<std::string>& items) {
    for (const auto& i : items)
        if (std::find(into.begin(), into.end(), i) == into.end()) into.push_back(i);
}

// A content-script entry of a context with the texts of its files.
struct EntryRef {
    const ContentScript* entry;
    // Manifest entries read the extension's content-script sources, and registered entries read
    // the state's registered_files.
    const std::map<std::string, std::string>* files;
};

// What the context injects: its manifest's entries, then those it registered.
std::vector<EntryRef> content_entries(const Context& context) {
    // An unloaded context has no state, so it injects nothing.
    std::vector<EntryRef> out;
    const ContextState* state = context.internal_state();
    if (!state) return out;
    for (const ContentScript& entry : context.extension().content_scripts()) out.push_back({&entry, state->files});
    for (const ContentScript& entry : state->registered) out.push_back({&entry, &state->registered_files});
    return out;
}

// Precondition: the context is loaded, because state is dereferenced. The scripts are made in
// three parts: the content-world bridge and shim, the framed-page bridge, and then each entry's
// style sheets and scripts by run time. Every script made is recorded in `installed`.
void install_scripts(Controller* controller, WebKitUserContentManager* ucm, Context& context, Installed* installed) {
    const std::string label = context.host_label();
    const std::string world = context.content_world();
    ContextState* state = context.internal_state();

    // Kept on the state so that open_content_world can evaluate the same texts later. While
    // content_bridge is empty, open_content_world does nothing.
    state->content_bridge = bridge_source(context, WorldKind::Content);
    state->api_shim = controller->apis().shim();
    const std::vector<EntryRef> entries = content_entries(context);
    // The bridge goes only to addresses where a document_start or document_end script (or style
    // sheet) of the extension may run: a world is costly to make in every document. The top
    // frame's idle scripts open it themselves after the load (run_idle_scripts).
    bool bridge_everywhere = false, bridge_needed = false;
    std::vector<std::string> bridge_allow;
    for (const EntryRef& ref : entries) {
        const ContentScript& entry = *ref.entry;
        // Such entries run only through run_idle_scripts, which opens the world itself before the
        // files run.
        const bool top_idle_only = entry.run_at == RunAt::DocumentIdle && !entry.all_frames && !entry.match_about_blank;
        // Scripts of the page's own world have no extension API to open.
        if (entry.css.empty() && (entry.js.empty() || top_idle_only || entry.main_world)) continue;
        bridge_needed = true;
        // A check that WebKit's URL patterns cannot express sends the bridge to every document.
        // One entry with include_globs, for instance, makes it unfiltered for all entries.
        bool guard = entry.match_about_blank || !entry.include_globs.empty() || !entry.exclude_globs.empty() ||
                     entry.run_at == RunAt::DocumentIdle;
        for (const auto& text : entry.matches) {
            auto p = MatchPattern::parse(text);
            if (!p) continue;
            guard = guard || p->needs_port_guard();
            append_unique(bridge_allow, p->to_webkit_patterns());
        }
        bridge_everywhere = bridge_everywhere || guard;
    }
    // Entries may need the bridge while none of their match patterns parse. Nothing is added then,
    // because an empty allow list would mean every URL.
    if (bridge_needed && (bridge_everywhere || !bridge_allow.empty())) {
        StringArray allow(bridge_allow);
        for (const auto& [text, file] : {std::pair{std::string_view(state->content_bridge), "bridge.js"},
                                         std::pair{std::string_view(state->api_shim), "api_shim.js"}}) {
            if (text.empty()) continue;
            const std::string source = named_user_script(text, engine_script_uri(file));
            WebKitUserScript* script = webkit_user_script_new_for_world(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                world.c_str(), bridge_everywhere ? nullptr : allow.get(), nullptr);
            webkit_user_content_manager_add_script(ucm, script);
            // The reference from _new is kept here and released by ~Installed or by
            // refresh_content_scripts.
            installed->scripts.push_back(script);
        }
    }
    // A page of the extension that a web page frames (a web-accessible one) is an extension page
    // there too: the bridge and the API in the main world of the extension's own frames.
    if (!context.extension().web_accessible_resources().empty()) {
        const std::string page_bridge = bridge_source(context, WorldKind::FramedPages);
        const std::vector<std::string> own_pages = {context.base_url() + "*"};
        StringArray own(own_pages);
        for (const auto& [text, file] : {std::pair{std::string_view(page_bridge), "bridge.js"},
                                         std::pair{std::string_view(state->api_shim), "api_shim.js"}}) {
            if (text.empty()) continue;
            WebKitUserScript* script = webkit_user_script_new(
                named_user_script(text, engine_script_uri(file)).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own.get(), nullptr);
            webkit_user_content_manager_add_script(ucm, script);
            installed->scripts.push_back(script);
        }
    }
    // All document_start entries are added first, then document_end, then idle. Within one pass,
    // scripts go in by entry order: manifest entries before registered ones.
    for (RunAt when : {RunAt::DocumentStart, RunAt::DocumentEnd, RunAt::DocumentIdle}) {
        for (const EntryRef& ref : entries) {
            const ContentScript& entry = *ref.entry;
            const auto* entry_files = ref.files;
            // Recomputed in each pass. Unlike the bridge's test, document_idle alone does not set
            // it here: idle gets its guard further down.
            bool guard = entry.match_about_blank || !entry.include_globs.empty() || !entry.exclude_globs.empty();
            std::vector<std::string> allow, block;
            for (const auto& text : entry.matches) {
                auto p = MatchPattern::parse(text);
                if (!p) continue;
                guard = guard || p->needs_port_guard();
                append_unique(allow, p->to_webkit_patterns());
            }
            for (const auto& text : entry.exclude_matches) {
                auto p = MatchPattern::parse(text);
                if (!p) continue;
                // WebKit's block list cannot express such an exclusion, so the guard script judges
                // it from frame_spec's "x" instead.
                if (p->needs_port_guard()) {
                    guard = true;
                } else {
                    append_unique(block, p->to_webkit_patterns());
                }
            }
            const auto frames =
                entry.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
            // These point into allow and block, which live until the end of this entry's
            // iteration.
            StringArray allow_list(allow), block_list(block);
            // What the web process judges a frame by, with the engine's matcher (guarded_files.js).
            nlohmann::json frame_spec = {
                {"m", entry.matches},        {"x", entry.exclude_matches},    {"ig", entry.include_globs},
                {"eg", entry.exclude_globs}, {"ab", entry.match_about_blank}, {"sub", false}};
            // Style sheets go in with the first pass, before the page paints. WebKit's user style
            // sheets do not reach standards-mode documents, so the world adopts them instead.
            if (when == RunAt::DocumentStart && !entry.css.empty()) {
                std::string css;
                for (const auto& file : entry.css)
                    if (auto it = entry_files->find(file); it != entry_files->end())
                        css += context.localize(it->second) + "\n";
                // A sheet of nothing changes nothing: no script for it in every document. Unguarded,
                // the script stands alone, so the world's bridge is not made for it.
                if (css.find_first_not_of(" \t\r\n") != std::string::npos) {
                    const std::string source = named_user_script(
                        script_with_data(webext_scripts::adopt_style_js, "/*@data*/null",
                                         {{"css", css}, {"guard", guard ? frame_spec : nlohmann::json(nullptr)}}),
                        engine_script_uri("adopt_style.js"));
                    WebKitUserScript* script = webkit_user_script_new_for_world(
                        source.c_str(), entry.match_about_blank ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : frames,
                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), guard ? nullptr : allow_list.get(),
                        block_list.get());
                    webkit_user_content_manager_add_script(ucm, script);
                    installed->scripts.push_back(script);
                }
            }
            // Only the pass equal to the entry's run_at adds its scripts, and only when it has JS.
            if (entry.run_at != when || entry.js.empty()) continue;
            // Idle scripts of the top frame run once its load has finished (run_idle_scripts), so
            // they do not hold the page's load back; in frames they run when the frame is parsed.
            const bool idle = when == RunAt::DocumentIdle;
            // Top-frame idle scripts are left to on_view_load and run_idle_scripts.
            if (idle && !entry.all_frames && !entry.match_about_blank) continue;
            // In frames (the top frame's are run_idle_scripts') idle scripts need the guard.
            if (idle) {
                guard = true;
                // frame_spec is local to this entry's iteration, so "sub" does not carry over to
                // other entries.
                frame_spec["sub"] = true;
            }
            const auto inject_frames = entry.match_about_blank ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : frames;
            const auto inject_time = when == RunAt::DocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                  : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
            if (guard) {
                // The frame is judged before any file runs, outside the files' text: each file runs
                // as it is, sharing the world's scope with the extension's other files.
                nlohmann::json files = nlohmann::json::array();
                for (const auto& file : entry.js)
                    if (auto it = entry_files->find(file); it != entry_files->end())
                        files.push_back({{"url", context.url_for(file)}, {"text", it->second}});
                if (files.empty()) continue;
                // Scripts of the page's own world are judged in the extension's, then run there.
                const std::string source = named_user_script(
                    script_with_data(webext_scripts::guarded_files_js, "/*@data*/null",
                                     {{"spec", frame_spec}, {"files", files}, {"main", entry.main_world}}),
                    engine_script_uri("guarded_files.js"));
                // No allow list, because the guard judges the frame. It is put in the content
                // world even for main-world entries, as the preceding comment says.
                WebKitUserScript* script = webkit_user_script_new_for_world(source.c_str(), inject_frames, inject_time,
                                                                            world.c_str(), nullptr, block_list.get());
                webkit_user_content_manager_add_script(ucm, script);
                installed->scripts.push_back(script);
                continue;
            }
            // Unguarded files each become their own user script, named by their extension URL, in
            // the page's world for main_world entries and in the extension's world otherwise.
            for (const auto& file : entry.js) {
                auto it = entry_files->find(file);
                if (it == entry_files->end()) continue;
                const std::string source = named_user_script(it->second, context.url_for(file));
                WebKitUserScript* script =
                    entry.main_world
                        ? webkit_user_script_new(source.c_str(), inject_frames, inject_time, allow_list.get(),
                                                 block_list.get())
                        : webkit_user_script_new_for_world(source.c_str(), inject_frames, inject_time, world.c_str(),
                                                           allow_list.get(), block_list.get());
                webkit_user_content_manager_add_script(ucm, script);
                installed->scripts.push_back(script);
            }
        }
    }
}

// Idempotent per manager and context label. The world is announced, the bridges are connected and
// the scripts are made, and only then is the Installed record attached under the label's key.
void install_content(Controller* controller, WebKitUserContentManager* ucm, Context& context) {
    const std::string label = context.host_label();
    const std::string world = context.content_world();
    if (g_object_get_data(G_OBJECT(ucm), installed_key(label).c_str())) return;
    auto* installed = new Installed();
    // Before the world's first user script, so that web processes share it (its frames' helpers).
    platform::announce_script_world(world);
    connect_bridge(ucm, controller, label, world, WorldKind::Content);
    // The framed-page bridge is connected only when the manifest lists web-accessible resources,
    // the same test install_scripts uses.
    if (!context.extension().web_accessible_resources().empty())
        connect_bridge(ucm, controller, label, "", WorldKind::FramedPages);
    install_scripts(controller, ucm, context, installed);
    // The destroy notify deletes the record, and its destructor releases the scripts.
    g_object_set_data_full(
        G_OBJECT(ucm), installed_key(label).c_str(), installed, +[](gpointer d) { delete static_cast<Installed*>(d); });
}

// A URL qualifies only when all four hold: at least one match pattern matches it, no exclude
// pattern matches it, at least one include glob matches it when any are given, and no exclude glob
// matches it. Patterns that fail to parse are ignored, so an entry with no parsable matches never
// qualifies.
bool entry_matches(const ContentScript& entry, const std::string& url) {
    bool matched = false;
    for (const auto& text : entry.matches)
        if (auto p = MatchPattern::parse(text); p && p->matches_url(url)) matched = true;
    if (!matched) return false;
    for (const auto& text : entry.exclude_matches)
        if (auto p = MatchPattern::parse(text); p && p->matches_url(url)) return false;
    if (!entry.include_globs.empty() && std::none_of(entry.include_globs.begin(), entry.include_globs.end(),
                                                     [&](const std::string& g) { return glob_matches(g, url); }))
        return false;
    return std::none_of(entry.exclude_globs.begin(), entry.exclude_globs.end(),
                        [&](const std::string& g) { return glob_matches(g, url); });
}

// The scripts are removed from the manager, then the key is cleared, which deletes the record and
// releases the scripts. A later install_content for the same label therefore starts fresh.
void uninstall_content(WebKitUserContentManager* ucm, Context& context) {
    const std::string label = context.host_label();
    auto* installed = static_cast<Installed*>(g_object_get_data(G_OBJECT(ucm), installed_key(label).c_str()));
    if (!installed) return;
    for (auto* s : installed->scripts) webkit_user_content_manager_remove_script(ucm, s);
    disconnect_bridge(ucm, label, context.content_world());
    disconnect_bridge(ucm, label, "", WorldKind::FramedPages);
    g_object_set_data(G_OBJECT(ucm), installed_key(label).c_str(), nullptr);
}

// Four g_random_int values as eight hex digits each: 32 lowercase hex characters.
std::string random_token() {
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        g_snprintf(part, sizeof part, "%08x", g_random_int());
        token += part;
    }
    return token;
}

}  // namespace

namespace {

// A cheap gate: any idle entry with JS counts, whatever its frames or matches. run_idle_scripts
// then checks the URL.
bool has_top_idle_scripts(const Context& context) {
    auto idle = [](const ContentScript& e) { return e.run_at == RunAt::DocumentIdle && !e.js.empty(); };
    const auto& entries = context.extension().content_scripts();
    const ContextState* state = context.internal_state();
    return std::any_of(entries.begin(), entries.end(), idle) ||
           (state && std::any_of(state->registered.begin(), state->registered.end(), idle));
}

// Holds the context weakly, so a context unloaded before the evaluation returns is ignored.
struct IdleRun {
    std::weak_ptr<Context> context;
    std::string url;
};

// Completion of idle_once.js. Files run only when it returned true, the context is still loaded,
// and the view still shows the same document the load reported. The unique_ptr frees the run on
// every path.
void idle_checked(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<IdleRun> run(static_cast<IdleRun*>(data));
    auto* view = WEBKIT_WEB_VIEW(source);
    g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
    auto context = run->context.lock();
    const char* uri = webkit_web_view_get_uri(view);
    auto document = [](const std::string& u) { return u.substr(0, u.find('#')); };
    if (!value || !jsc_value_to_boolean(value) || !context || !context->internal_state() || !uri ||
        document(uri) != document(run->url))
        return;
    const std::string world = context->content_world();
    open_content_world(*context, view);
    // All matching idle entries run here, all_frames ones included, in manifest-then-registered
    // order.
    for (const auto& [entry, files] : content_entries(*context)) {
        if (entry->run_at != RunAt::DocumentIdle || !entry_matches(*entry, run->url)) continue;
        for (const auto& file : entry->js) {
            auto it = files->find(file);
            if (it == files->end()) continue;
            // Evaluations run in the order they are asked for.
            webkit_web_view_evaluate_javascript(view, it->second.c_str(), static_cast<gssize>(it->second.size()),
                                                entry->main_world ? nullptr : world.c_str(),
                                                context->url_for(file).c_str(), nullptr, nullptr, nullptr);
        }
    }
}

// Commits per view, stored as object data. A pending timer compares it to tell whether a newer
// load has committed since it was armed.
constexpr const char* kLoadSerialKey = "vanu-ext-load-serial";

// Serves two uses: as the load-changed handler's data, where only `controller` is set, and as a
// per-commit timer's data, holding the view and that commit's serial.
struct IdleWatch {
    std::weak_ptr<Controller*> controller;
    std::unique_ptr<WeakObject> view;
    guint serial = 0;
};

// Only commits and finishes matter. A finish runs the idle scripts of each context that has any. A
// commit bumps the view's serial and arms a fallback timer.
void on_view_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    auto alive = static_cast<IdleWatch*>(data)->controller.lock();
    if (!alive) return;
    Controller* controller = *alive;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return;
    if (event == WEBKIT_LOAD_FINISHED) {
        for (const auto& context : controller->contexts())
            if (has_top_idle_scripts(*context)) run_idle_scripts(*context, view, uri);
        return;
    }
    // The data is NULL before the first commit, so the first serial is 1.
    const guint serial = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), kLoadSerialKey)) + 1;
    g_object_set_data(G_OBJECT(view), kLoadSerialKey, GUINT_TO_POINTER(serial));
    // The serial is bumped before this test, so it stays current even when no context needs the
    // timer.
    if (std::none_of(controller->contexts().begin(), controller->contexts().end(),
                     [](const auto& c) { return has_top_idle_scripts(*c); }))
        return;
    auto* watch = new IdleWatch{controller->weak_handle(), std::make_unique<WeakObject>(view), serial};
    // One shot, 200 ms after the commit. If the same load is still running then, the world is
    // opened and idle_fallback.js is evaluated for each context with idle scripts.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 200,
        +[](gpointer d) -> gboolean {
            auto* w = static_cast<IdleWatch*>(d);
            auto owner = w->controller.lock();
            // get() returns a new reference or null, and g_autoptr releases it on every return.
            g_autoptr(GObject) object = static_cast<GObject*>(w->view->get());
            if (!owner || !object) return G_SOURCE_REMOVE;
            auto* v = WEBKIT_WEB_VIEW(object);
            // The timer is stale when another commit has happened or the load has already
            // finished, since the finish path then handles it.
            if (GPOINTER_TO_UINT(g_object_get_data(object, kLoadSerialKey)) != w->serial ||
                !webkit_web_view_is_loading(v))
                return G_SOURCE_REMOVE;
            for (const auto& context : (*owner)->contexts()) {
                if (!has_top_idle_scripts(*context)) continue;
                open_content_world(*context, v);
                const auto& fallback = webext_scripts::idle_fallback_js;
                webkit_web_view_evaluate_javascript(
                    v, fallback.data(), static_cast<gssize>(fallback.size()), context->content_world().c_str(),
                    engine_script_uri("idle_fallback.js").c_str(), nullptr, nullptr, nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        watch, +[](gpointer d) { delete static_cast<IdleWatch*>(d); });
}

// The top frame's idle scripts start from the view's loads, so no script has to make the world
// in every document to wait for them.
void watch_loads(Controller* controller, WebKitWebView* view) {
    // The marker makes a second call for the same view attach nothing.
    if (g_object_get_data(G_OBJECT(view), "vanu-ext-idle-watch")) return;
    g_object_set_data(G_OBJECT(view), "vanu-ext-idle-watch", GINT_TO_POINTER(1));
    // The data is freed when the handler is disconnected, at the latest when the view is
    // finalized.
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(on_view_load), new IdleWatch{controller->weak_handle(), nullptr, 0},
        +[](gpointer d, GClosure*) { delete static_cast<IdleWatch*>(d); }, GConnectFlags(0));
}

}  // namespace

// Does nothing for an unloaded context or one whose content bridge was never built.
void open_content_world(const Context& context, WebKitWebView* view) {
    ContextState* state = context.internal_state();
    if (!state || state->content_bridge.empty()) return;
    // Evaluations run in the order they are asked for: the shim finds the bridge open.
    for (const auto& [text, file] : {std::pair{std::string_view(state->content_bridge), "bridge.js"},
                                     std::pair{std::string_view(state->api_shim), "api_shim.js"}}) {
        if (text.empty()) continue;
        webkit_web_view_evaluate_javascript(view, text.data(), static_cast<gssize>(text.size()),
                                            context.content_world().c_str(), engine_script_uri(file).c_str(), nullptr,
                                            nullptr, nullptr);
    }
}

// Rebuilds this context's scripts in each manager that has its record, reusing the record. The
// bridges stay connected. A context whose controller is set has a state, which install_scripts
// needs.
void refresh_content_scripts(Context& context) {
    Controller* controller = context.controller();
    if (!controller) return;
    const std::string key = installed_key(context.host_label());
    for (const auto& ucm : controller->content_managers()) {
        auto* installed = static_cast<Installed*>(g_object_get_data(G_OBJECT(ucm.get()), key.c_str()));
        if (!installed) continue;
        // Removed from the manager and released here, because clearing the vector does not unref.
        for (auto* script : installed->scripts) {
            webkit_user_content_manager_remove_script(ucm.get(), script);
            webkit_user_script_unref(script);
        }
        installed->scripts.clear();
        install_scripts(controller, ucm.get(), context, installed);
    }
}

// Looks up the shared pointer by host label so that the callback can hold the context weakly. Asks
// idle_once.js first only when some idle entry with JS matches the URL. idle_checked does the
// rest.
void run_idle_scripts(const Context& context, WebKitWebView* view, const std::string& url) {
    ContextState* state = context.internal_state();
    if (!state || !context.controller()) return;
    auto self = context.controller()->context_for_host(context.host_label());
    if (!self) return;
    bool any = false;
    for (const auto& [entry, files] : content_entries(context))
        any = any || (entry->run_at == RunAt::DocumentIdle && !entry->js.empty() && entry_matches(*entry, url));
    if (!any) return;
    const auto& once = webext_scripts::idle_once_js;
    webkit_web_view_evaluate_javascript(view, once.data(), static_cast<gssize>(once.size()),
                                        context.content_world().c_str(), engine_script_uri("idle_once.js").c_str(),
                                        nullptr, idle_checked, new IdleRun{self, url});
}

namespace {

// Each new document of a popup learns, in every content world, which view it is: WebKit runs a
// popup on its opener's content manager, whose messages would otherwise all seem the opener's.
void mark_popup_worlds(const std::weak_ptr<Controller*>& alive, WebKitWebView* view) {
    // The copy lives on the heap, owned by the handler, and is freed when the handler goes.
    auto* watch = new std::weak_ptr<Controller*>(alive);
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
            if (event != WEBKIT_LOAD_COMMITTED) return;
            auto controller = static_cast<std::weak_ptr<Controller*>*>(data)->lock();
            if (!controller) return;
            const auto& body = webext_scripts::view_mark_js;
            for (const auto& context : (*controller)->contexts()) {
                // The dict is built on the stack. g_variant_dict_end returns a floating variant
                // that the call takes.
                GVariantDict arguments;
                g_variant_dict_init(&arguments, nullptr);
                // The view's page id is passed as "view" to view_mark.js in each context's world.
                g_variant_dict_insert_value(&arguments, "view", g_variant_new_uint64(webkit_web_view_get_page_id(v)));
                webkit_web_view_call_async_javascript_function(
                    v, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
                    context->content_world().c_str(), engine_script_uri("view_mark.js").c_str(), nullptr, nullptr,
                    nullptr);
            }
        }),
        watch, +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Controller*>*>(data); },
        GConnectFlags(0));
}

}  // namespace

struct TabWatch {
    std::weak_ptr<Controller*> controller;
    std::weak_ptr<ExtTab> tab;
    // A load that started at the address the view already showed (a page's own navigation, whose
    // address the view takes on at commit, or a reload): announced at its commit, with its address.
    bool start_unannounced = false;
    std::string shown;  // the view's address when its last load committed or finished
};

// Friend access to observers_. Iterating a copy lets an observer add or remove observers during
// its callback.
struct ControllerInternals {
    static void background_loaded(Controller& controller, const std::string& label) {
        auto ctx = controller.context_for_host(label);
        // Only the first ready per load is announced. background_ready lives in the state, so a
        // reload of the same background stays silent until the context is unloaded and loaded
        // again.
        if (!ctx || !ctx->internal_state() || ctx->internal_state()->background_ready) return;
        ctx->internal_state()->background_ready = true;
        for (auto* o : std::vector<ControllerObserver*>(controller.observers_)) o->background_ready(*ctx);
    }
    static void tab_updated(const TabWatch& watch) {
        auto controller = watch.controller.lock();
        auto tab = watch.tab.lock();
        if (!controller || !tab) return;
        for (auto* o : std::vector<ControllerObserver*>((*controller)->observers_)) o->tab_updated(tab);
    }
};

// The way in for a service-worker background, whose view's finished load is not taken as ready.
void background_started(Controller& controller, const std::string& label) {
    ControllerInternals::background_loaded(controller, label);
}

ControllerConfig ControllerConfig::with_identifier(std::string uuid) {
    ControllerConfig config;
    config.identifier = std::move(uuid);
    return config;
}

ControllerConfig ControllerConfig::non_persistent() { return ControllerConfig{}; }

namespace {

// Tabs tell extensions their icon's address, which WebKit learns only with its favicon database
// open: beside the website data, or in memory for a context that keeps none.
void keep_favicons(WebKitWebContext* context) {
    // A directory already set is kept. Otherwise it becomes "<base-data-directory>/icondatabase",
    // or nullptr when the data manager is ephemeral or missing.
    if (webkit_web_context_get_favicon_database_directory(context)) return;
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    g_autofree char* base = nullptr;
    if (manager && !webkit_website_data_manager_is_ephemeral(manager))
        g_object_get(manager, "base-data-directory", &base, nullptr);
    g_autofree char* folder = base ? g_build_filename(base, "icondatabase", nullptr) : nullptr;
    webkit_web_context_set_favicon_database_directory(context, folder);
}

}  // namespace

// The web-accessible filter is always the first observer. With a given store, the controller keeps
// a reference until its destructor. Without one, each web context the platform makes gets the
// scheme and favicons.
Controller::Controller(ControllerConfig config)
    : config_(std::move(config)),
      web_accessible_(std::make_unique<WebAccessibleFilters>(*this)),
      ids_(std::make_unique<Ids>()),
      views_(std::make_unique<Views>()) {
    observers_.push_back(web_accessible_.get());
    if (config_.default_data_store) {
        g_object_ref(config_.default_data_store);
        register_extension_scheme(config_.default_data_store);
        keep_favicons(config_.default_data_store);
    } else {
        platform::when_web_context_made([](WebKitWebContext* context) {
            register_extension_scheme(context);
            keep_favicons(context);
        });
    }
}

Controller::~Controller() {
    // Unloads a copy of the list, because unload erases from contexts_.
    for (const auto& context : std::vector<std::shared_ptr<Context>>(contexts_)) (void)unload(context);
    if (config_.default_data_store) g_object_unref(config_.default_data_store);
}

WebKitWebContext* Controller::data_store() const {
    return config_.default_data_store ? config_.default_data_store : platform::web_context();
}

// Refuses a null or already loaded context, and one whose identifier or host label another loaded
// context already uses.
Result<void> Controller::load(const std::shared_ptr<Context>& context) {
    if (!context) return Error{"No extension context"};
    if (context->is_loaded()) return Error{"The extension context is already loaded"};
    for (const auto& other : contexts_) {
        if (other->unique_identifier() == context->unique_identifier())
            return Error{"An extension with the same identifier is already loaded"};
        if (other->host_label() == context->host_label()) return Error{"The base URL is already in use"};
    }
    auto state = std::make_unique<ContextState>();
    state->token = random_token();
    const Extension& ext = context->extension();
    state->files = &ext.content_script_sources();
    // Setting controller_ makes is_loaded() true, so the identifier and base URL can no longer be
    // changed. It and state_ must be set before install_content and web_view_config, which need
    // both: web_view_config returns nullopt otherwise, and *config below relies on that.
    context->controller_ = this;
    context->state_ = std::move(state);
    contexts_.push_back(context);
    register_extension_scheme(data_store());
    serve_context(context->host_label(), context);

    // Only managers still alive get the scripts. get() gives a reference, which is dropped right
    // away.
    for (auto& weak : views_->managers) {
        if (gpointer ucm = weak->get()) {
            install_content(this, WEBKIT_USER_CONTENT_MANAGER(ucm), *context);
            g_object_unref(ucm);
        }
    }

    const Background& bg = ext.background();
    if (!bg.empty()) {
        auto config = context->web_view_config();
        WebKitWebView* view = make_web_view(*config);
        // Takes ownership of the floating reference. ~ContextState releases it.
        g_object_ref_sink(view);
        context->state_->background = view;
        struct Started {
            std::weak_ptr<Controller*> controller;
            std::string label;
        };
        g_signal_connect_data(
            view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event != WEBKIT_LOAD_FINISHED) return;
                auto* started = static_cast<Started*>(data);
                auto alive = started->controller.lock();
                if (!alive) return;
                // A service worker says itself when its top level has run.
                auto ctx = (*alive)->context_for_host(started->label);
                // A service-worker background reports itself through background_started instead.
                if (ctx && !ctx->extension().background().service_worker.empty()) return;
                ControllerInternals::background_loaded(**alive, started->label);
            }),
            new Started{weak_handle(), context->host_label()},
            +[](gpointer d, GClosure*) { delete static_cast<Started*>(d); }, GConnectFlags(0));
        // A background whose web process went away starts again.
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                             // The reload keeps the same background view. background_ready is
                             // already set, so observers are not told again.
                             webkit_web_view_reload(v);
                         }),
                         nullptr);
        // With no page given, the generated background page is loaded. url_for strips any leading
        // "/".
        webkit_web_view_load_uri(view, context->url_for(bg.page.empty() ? kGeneratedBackgroundPage : bg.page).c_str());
    }
    for (auto* o : std::vector<ControllerObserver*>(observers_)) o->context_loaded(*context);
    return {};
}

// Order: the scripts are removed from live managers, the host stops being served, and the context
// is dropped from the list. Observers are told while its state still exists. Then the background
// is closed and the state destroyed, and clearing controller_ lets it be configured and loaded
// again.
Result<void> Controller::unload(const std::shared_ptr<Context>& context) {
    auto it = std::find(contexts_.begin(), contexts_.end(), context);
    if (it == contexts_.end()) return Error{"The extension context is not loaded"};
    for (auto& weak : views_->managers) {
        if (gpointer ucm = weak->get()) {
            uninstall_content(WEBKIT_USER_CONTENT_MANAGER(ucm), *context);
            g_object_unref(ucm);
        }
    }
    stop_serving(context->host_label());
    contexts_.erase(it);
    for (auto* o : std::vector<ControllerObserver*>(observers_)) o->context_unloaded(*context);
    if (WebKitWebView* bg = context->background_web_view()) webkit_web_view_try_close(bg);
    context->state_.reset();
    context->controller_ = nullptr;
    return {};
}

// Linear scans. Host labels and identifiers are unique among loaded contexts because load() checks
// both.
std::shared_ptr<Context> Controller::context_for_host(std::string_view label) const {
    for (const auto& c : contexts_)
        if (c->host_label() == label) return c;
    return nullptr;
}

std::shared_ptr<Context> Controller::context_for_identifier(std::string_view id) const {
    for (const auto& c : contexts_)
        if (c->unique_identifier() == id) return c;
    return nullptr;
}

// Gives the window an id, prunes expired entries, and notifies observers only the first time a
// given window is opened.
void Controller::did_open_window(const std::shared_ptr<ExtWindow>& window) {
    if (!window) return;
    window_id(window);
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](auto& w) { return w.expired(); }),
                   windows_.end());
    for (auto& w : windows_)
        if (w.lock() == window) return;
    windows_.push_back(window);
    for (auto* o : std::vector<ControllerObserver*>(observers_)) o->window_opened(window);
}

// Observers are notified even for a window never opened here. A focused window that closes leaves
// no focus.
void Controller::did_close_window(const std::shared_ptr<ExtWindow>& window) {
    windows_.erase(
        std::remove_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.expired() || w.lock() == window; }),
        windows_.end());
    if (focused_window_.lock() == window) focused_window_.reset();
    for (auto* o : std::vector<ControllerObserver*>(observers_)) o->window_closed(window);
}

// May be null, with no window focused. Observers are told either way.
void Controller::did_focus_window(const std::shared_ptr<ExtWindow>& window) {
    focused_window_ = window;
    if (window) window_id(window);
    for (auto* o : std::vector<ControllerObserver*>(observers_)) o->window_focused(window);
}

void Controller::did_open_tab(const std::shared_ptr<ExtTab>& tab) {
    if (!tab) return;
    tab_id(tab);
    // A view built from another configuration (a popup of a tab) still gets the content scripts.
    if (WebKitWebView* view = tab->web_view()) {
        if (controller_of(view) == this) {
            WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
            bool known = false;
            for (auto& weak : views_->managers) {
                if (gpointer m = weak->get()) {
                    known = known || m == ucm;
                    g_object_unref(m);
                }
            }
            if (!known) {
                views_->managers.push_back(std::make_unique<WeakObject>(ucm));
                for (const auto& c : contexts_) install_content(this, ucm, *c);
                for (auto* o : std::vector<ControllerObserver*>(observers_)) o->content_manager_added(ucm);
            }
            watch_loads(this, view);
        }
    }
    if (WebKitWebView* view = tab->web_view()) {
        // tabs.onUpdated: the loads and titles of the tab's view.
        auto* watch = new TabWatch{alive_, tab, false, {}};
        const char* shown = webkit_web_view_get_uri(view);
        watch->shown = shown ? shown : "";
        // The title handler shares this watch without its own destroy notify. It relies on both
        // handlers living as long as the view.
        TabWatch* watch_titles = watch;  // freed with the load handler, which lives as long
        auto destroy = +[](gpointer data, GClosure*) { delete static_cast<TabWatch*>(data); };
        g_signal_connect_data(view, "load-changed",
                              G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                                  auto* w = static_cast<TabWatch*>(data);
                                  const char* uri = webkit_web_view_get_uri(v);
                                  const std::string now = uri ? uri : "";
                                  switch (event) {
                                      case WEBKIT_LOAD_STARTED:
                                          if (now == w->shown) {
                                              w->start_unannounced = true;
                                              return;
                                          }
                                          break;
                                      // Redirects are never announced.
                                      case WEBKIT_LOAD_REDIRECTED: return;
                                      case WEBKIT_LOAD_COMMITTED:
                                          w->shown = now;
                                          // A commit is announced only for a start that was held
                                          // back. exchange clears the flag at the same time.
                                          if (!std::exchange(w->start_unannounced, false)) return;
                                          break;
                                      case WEBKIT_LOAD_FINISHED:
                                          // Every finish is announced and ends any hold-back.
                                          w->shown = now;
                                          w->start_unannounced = false;
                                          break;
                                  }
                                  ControllerInternals::tab_updated(*w);
                              }),
                              watch, destroy, GConnectFlags(0));
        g_signal_connect_data(view, "notify::title", G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer data) {
                                  // The title a load clears goes with the load's announcement.
                                  auto* w = static_cast<TabWatch*>(data);
                                  // Title changes are not announced while a held-back start awaits
                                  // its commit.
                                  if (!w->start_unannounced) ControllerInternals::tab_updated(*w);
                              }),
                              watch_titles, nullptr, GConnectFlags(0));
    }
    for (auto* o : std::vector<ControllerObserver*>(observers_)) o->tab_opened(tab);
}

void Controller::did_activate_tab(const std::shared_ptr<ExtTab>& tab, const std::shared_ptr<ExtTab>& previous) {
    // g_get_real_time is microseconds, so dividing by 1000 gives milliseconds since the epoch.
    if (tab) ids_->accessed[tab_id(tab)] = static_cast<double>(g_get_real_time()) / 1000.0;
    for (auto* o : std::vector<ControllerObserver*>(observers_)) o->tab_activated(tab, previous);
}

void Controller::did_close_tab(const std::shared_ptr<ExtTab>& tab, bool window_is_closing) {
    if (!tab) return;
    // Observers go first, while the tab still has its id.
    for (auto* o : std::vector<ControllerObserver*>(observers_)) o->tab_closed(tab, window_is_closing);
    auto& tabs = ids_->tabs;
    // The times of this tab and of any expired tab go before their id entries are removed below.
    for (const auto& [weak, id] : tabs)
        if (weak.expired() || weak.lock() == tab) ids_->accessed.erase(id);
    tabs.erase(std::remove_if(tabs.begin(), tabs.end(),
                              [&](auto& entry) { return entry.first.expired() || entry.first.lock() == tab; }),
               tabs.end());
}

// Each call makes a new manager, prunes dead managers, tracks the new one, installs every loaded
// context into it and tells observers. Views made from it then get load watching and, for popups,
// world marks.
WebViewConfig Controller::make_web_view_config() {
    WebViewConfig config;
    WebKitWebContext* data = data_store();
    config.context = std::shared_ptr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_ref(data)), g_object_unref);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    config.user_content_manager = std::shared_ptr<WebKitUserContentManager>(ucm, g_object_unref);
    config.controller = this;
    views_->managers.erase(std::remove_if(views_->managers.begin(), views_->managers.end(),
                                          [](auto& weak) {
                                              // get() gives a reference or null, so it is released
                                              // at once and only deadness is tested.
                                              gpointer m = weak->get();
                                              if (m) g_object_unref(m);
                                              return m == nullptr;
                                          }),
                           views_->managers.end());
    views_->managers.push_back(std::make_unique<WeakObject>(ucm));
    for (const auto& c : contexts_) install_content(this, ucm, *c);
    for (auto* o : std::vector<ControllerObserver*>(observers_)) o->content_manager_added(ucm);
    config.on_created = [alive = weak_handle()](WebKitWebView* view) {
        set_view_of_manager(webkit_web_view_get_user_content_manager(view), view);
        if (auto controller = alive.lock()) watch_loads(*controller, view);
        if (opener_of(view)) mark_popup_worlds(alive, view);
    };
    return config;
}

// Built by the opener's controller, tied to the opener. nullopt when the opener does not belong to
// a controller.
std::optional<WebViewConfig> Controller::popup_web_view_config(WebKitWebView* opener) {
    Controller* controller = controller_of(opener);
    if (!controller) return std::nullopt;
    WebViewConfig config = controller->make_web_view_config();
    config.related_view = opener;
    return config;
}

// Each shared_ptr takes the reference get() returned and releases it with g_object_unref.
std::vector<std::shared_ptr<WebKitUserContentManager>> Controller::content_managers() const {
    std::vector<std::shared_ptr<WebKitUserContentManager>> out;
    for (const auto& weak : views_->managers)
        if (gpointer ucm = weak->get()) out.emplace_back(WEBKIT_USER_CONTENT_MANAGER(ucm), g_object_unref);
    return out;
}

// Adding the same observer twice keeps one entry.
void Controller::add_observer(ControllerObserver* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void Controller::remove_observer(ControllerObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// A null tab gives -1. An unknown tab gets the next id, and its access time is set to now.
int Controller::tab_id(const std::shared_ptr<ExtTab>& tab) {
    if (!tab) return -1;
    for (auto& [weak, id] : ids_->tabs)
        if (weak.lock() == tab) return id;
    ids_->tabs.emplace_back(tab, ids_->next_tab);
    ids_->accessed[ids_->next_tab] = static_cast<double>(g_get_real_time()) / 1000.0;
    return ids_->next_tab++;
}

// A tab without an id is first given one through tab_id, whose access time is then now.
double Controller::last_accessed(const std::shared_ptr<ExtTab>& tab) { return ids_->accessed[tab_id(tab)]; }

// Null when the id is unknown or its tab has gone.
std::shared_ptr<ExtTab> Controller::tab_for_id(int id) const {
    for (auto& [weak, tid] : ids_->tabs)
        if (tid == id) return weak.lock();
    return nullptr;
}

// Tabs of open windows are searched as well, which may find a tab that was never given an id.
std::shared_ptr<ExtTab> Controller::tab_for_web_view(WebKitWebView* view) const {
    if (!view) return nullptr;
    for (auto& [weak, id] : ids_->tabs)
        if (auto tab = weak.lock(); tab && tab->web_view() == view) return tab;
    for (const auto& window : open_windows())
        for (const auto& tab : window->tabs())
            if (tab && tab->web_view() == view) return tab;
    return nullptr;
}

// Same numbering as tab_id, counted separately, with no access time.
int Controller::window_id(const std::shared_ptr<ExtWindow>& window) {
    if (!window) return -1;
    for (auto& [weak, id] : ids_->windows)
        if (weak.lock() == window) return id;
    ids_->windows.emplace_back(window, ids_->next_window);
    return ids_->next_window++;
}

std::shared_ptr<ExtWindow> Controller::window_for_id(int id) const {
    for (auto& [weak, wid] : ids_->windows)
        if (wid == id) return weak.lock();
    return nullptr;
}

// Only the windows still alive, in the order they were opened.
std::vector<std::shared_ptr<ExtWindow>> Controller::open_windows() const {
    std::vector<std::shared_ptr<ExtWindow>> out;
    for (const auto& w : windows_)
        if (auto window = w.lock()) out.push_back(window);
    return out;
}

}  // namespace vanu::webext
