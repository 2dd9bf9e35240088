// scripting (and the tabs methods of manifest version 2 that do the same): scripts and style
// sheets put into a tab on the extension's request.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "util/json_bounded.h"
#include "util/text_file.h"
#include "vanu_webext_scripts.h"
#include "webext/api/api_state.h"
#include "webext/engine_internal.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// GObject data key under which a view's InsertedSheets list is attached.
constexpr const char* kSheetsKey = "vanu-ext-inserted-css";

// uri is the address the script is evaluated under, so it shows in stack frames. text is the
// file's contents.
struct ScriptFile {
    std::string uri;
    std::string text;
};

// A file of the extension: only inside its folder.
Result<std::string> extension_file(const Context& context, const std::string& path) {
    // Leading slashes are stripped, so "/a.js" means "a.js" in the folder. weakly_canonical
    // resolves "..", and mismatch requires every part of the folder to prefix the result. Example:
    // "../x.js" ends outside the folder, end stops short of folder.end(), and the call fails. An
    // empty path, or "/" alone, is also refused. Every failure gives the same message.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::canonical(context.extension().folder(), ec);
    if (ec) return fail("Could not load file: '" + path + "'.");
    std::string relative = path;
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    const auto full = std::filesystem::weakly_canonical(folder / relative, ec);
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), full.begin(), full.end());
    if (ec || end != folder.end() || relative.empty()) return fail("Could not load file: '" + path + "'.");
    auto text = read_text_file(full.string());
    if (!text) return fail("Could not load file: '" + path + "'.");
    return text;
}

// The files' addresses and texts, in order, or the first error.
Result<std::vector<ScriptFile>> files_of(const Context& context, const json& files) {
    // Stops at the first bad entry; files read before it are discarded.
    if (!files.is_array() || files.empty()) return fail("files must be a non-empty list");
    std::vector<ScriptFile> out;
    for (const auto& file : files) {
        if (!file.is_string()) return fail("files must be a list of paths");
        auto text = extension_file(context, file.get<std::string>());
        if (!text) return Error{text.error()};
        std::string path = file.get<std::string>();
        while (!path.empty() && path.front() == '/') path.erase(0, 1);
        // The address is built from the same slash-stripped path that extension_file read.
        out.push_back({context.url_for(path), std::move(*text)});
    }
    return out;
}

// The files' texts joined, or the first error.
Result<std::string> joined_files(const Context& context, const json& files) {
    auto list = files_of(context, files);
    if (!list) return Error{list.error()};
    std::string out;
    // A newline follows each file, so the last line of one file cannot run into the first line of
    // the next.
    for (const auto& file : *list) out.append(file.text).append("\n");
    return out;
}

// A host permission for the document that would run the script (not the address a starting load
// names), or activeTab granted for the tab by the user.
bool may_touch(Context& context, const std::shared_ptr<ExtTab>& tab) {
    // The activeTab grant counts only while the tab's URL equals the committed address. During a
    // navigation away from the granted page the two differ, and the grant does not apply.
    WebKitWebView* view = tab->web_view();
    const auto url = view ? committed_address(view) : std::nullopt;
    if (!url) return false;
    return context.has_access_to_url(*url) || (tab->url() == url && holds_active_tab(context, tab));
}

// Undefined, a failed conversion, or text that parse_bounded_or_discarded discards all become JSON
// null.
json value_as_json(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return nullptr;
    g_autofree gchar* text = jsc_value_to_json(value, 0);
    if (!text) return nullptr;
    json parsed = vanu::json::parse_bounded_or_discarded(text);
    return parsed.is_discarded() ? json(nullptr) : parsed;
}

// Each pending evaluation owns one ScriptRun. It travels as the async call's user data and is
// deleted in evaluated or called.
struct ScriptRun {
    Reply reply;
    bool per_frame;    // scripting: [{frameId, result}]; tabs: [result]
    bool last = true;  // of the files of one injection, only the last one's value is the result
    // When set, the top frame's outcome goes here instead, among other frames'.
    std::function<void(Result<json>)> sink;
};

// A failure is reported even for a file that is not last. A success from a file that is not last
// is dropped. Example: with three files, only the third file's value is returned.
void answer_run(ScriptRun& run, JSCValue* value, GError* error) {
    if (!value) {
        const std::string text = error ? error->message : "The script failed";
        if (run.sink) {
            run.sink(Error{text});
        } else {
            run.reply.reject(text);
        }
        return;
    }
    if (!run.last) return;
    json result = value_as_json(value);
    if (run.sink) {
        run.sink(std::move(result));
    } else if (run.per_frame) {
        run.reply.resolve(json::array({json{{"frameId", 0}, {"result", result}}}));
    } else {
        run.reply.resolve(json::array({result}));
    }
}

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back ownership of the pointer released to the async call, so the run is freed after
    // answering.
    std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    answer_run(*run, value, error);
}

void called(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    answer_run(*run, value, error);
}

// owner is the inserting context's identifier and css its text; removeCSS matches on both. sheet
// holds a reference, released on removal, on commit or in free_sheets.
struct InsertedSheet {
    std::string owner;
    std::string css;
    WebKitUserStyleSheet* sheet;
};
using InsertedSheets = std::vector<InsertedSheet>;

// Destroy-notify for the view's data: releases every sheet still held, then the list.
void free_sheets(gpointer data) {
    auto* sheets = static_cast<InsertedSheets*>(data);
    for (auto& s : *sheets) webkit_user_style_sheet_unref(s.sheet);
    delete sheets;
}

// Inserted style sheets belong to the document they were inserted into.
void drop_sheets_on_commit(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // At commit the new document has replaced the old one, so sheets inserted for the old one are
    // removed from the content manager.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* sheets = static_cast<InsertedSheets*>(g_object_get_data(G_OBJECT(view), kSheetsKey));
    if (!sheets || sheets->empty()) return;
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    for (auto& s : *sheets) {
        webkit_user_content_manager_remove_style_sheet(ucm, s.sheet);
        webkit_user_style_sheet_unref(s.sheet);
    }
    sheets->clear();
}

// The list and the load-changed handler are created together on first use. The handler is
// therefore connected once per view.
InsertedSheets& sheets_of(WebKitWebView* view) {
    auto* sheets = static_cast<InsertedSheets*>(g_object_get_data(G_OBJECT(view), kSheetsKey));
    if (!sheets) {
        sheets = new InsertedSheets();
        g_object_set_data_full(G_OBJECT(view), kSheetsKey, sheets, free_sheets);
        g_signal_connect(view, "load-changed", G_CALLBACK(drop_sheets_on_commit), nullptr);
    }
    return *sheets;
}

// The code and world of an injection: {func, args} or {files} or (tabs) {code} or {file}.
struct Injection {
    std::string code;
    bool is_function = false;
    json args = json::array();
    std::vector<ScriptFile> files;  // instead of the code: each evaluated under its own address
    // Empty means the page's main world. Otherwise it names the extension's content world.
    std::string world;
};

// Any world other than "MAIN", or none, gives the content world. The tabs form prefers code over
// file. The scripting form needs exactly one of a string func and files; a func that is not a
// string counts as absent, so with no files it fails.
Result<Injection> injection_of(const Context& context, const json& details, bool tabs_form) {
    Injection out;
    if (!details.is_object()) return fail("The injection details must be an object");
    out.world = details.value("world", "ISOLATED") == "MAIN" ? std::string() : context.content_world();
    if (tabs_form) {
        if (details.contains("code") && details["code"].is_string()) {
            out.code = details["code"].get<std::string>();
        } else if (details.contains("file") && details["file"].is_string()) {
            auto files = files_of(context, json::array({details["file"]}));
            if (!files) return Error{files.error()};
            out.files = std::move(*files);
        } else {
            return fail("Either code or file must be given");
        }
        return out;
    }
    const bool has_func = details.contains("func") && details["func"].is_string();
    const bool has_files = details.contains("files");
    if (has_func == has_files) return fail("Exactly one of func and files must be given");
    if (has_func) {
        out.code = details["func"].get<std::string>();
        out.is_function = true;
        if (details.contains("args")) {
            if (!details["args"].is_array()) return fail("args must be a list");
            out.args = details["args"];
        }
    } else {
        auto files = files_of(context, details["files"]);
        if (!files) return Error{files.error()};
        out.files = std::move(*files);
    }
    return out;
}

void run_injection(WebKitWebView* view, const Injection& injection, std::unique_ptr<ScriptRun> run) {
    // A null world makes WebKit use the page's main world.
    const char* world = injection.world.empty() ? nullptr : injection.world.c_str();
    if (injection.is_function) {
        // The extension's function is code, not data: it goes in as written, on lines of its own.
        constexpr std::string_view marker = "/*@function*/null";
        // The last occurrence of the marker in the call_function template is replaced by the
        // function's source. The arguments travel separately as a JSON string in __vanuArgs.
        std::string body(webext_scripts::call_function_js);
        body.replace(body.rfind(marker), marker.size(), "\n" + injection.code + "\n");
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "__vanuArgs", g_variant_new_string(injection.args.dump().c_str()));
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&builder), world,
            engine_script_uri("call_function.js").c_str(), nullptr, called, run.release());
    } else if (!injection.files.empty()) {
        // Each file is a script of its own, as in browsers: its own name and lines in stack frames.
        for (size_t i = 0; i < injection.files.size(); ++i) {
            const ScriptFile& file = injection.files[i];
            // Each file gets its own copy of the reply and sink. Only the last file is marked
            // last. The original run is freed when this function returns.
            auto* one = new ScriptRun{run->reply, run->per_frame, i + 1 == injection.files.size(), run->sink};
            webkit_web_view_evaluate_javascript(view, file.text.c_str(), static_cast<gssize>(file.text.size()), world,
                                                file.uri.c_str(), nullptr, evaluated, one);
        }
    } else {
        webkit_web_view_evaluate_javascript(view, injection.code.c_str(), static_cast<gssize>(injection.code.size()),
                                            world, nullptr, nullptr, evaluated, run.release());
    }
}

// The CSS of an insertCSS / removeCSS call.
Result<std::string> css_of(const Context& context, const json& details, bool tabs_form) {
    // The inline key is tried first: code for tabs, css for scripting. Then file or files.
    if (!details.is_object()) return fail("The details must be an object");
    const char* inline_key = tabs_form ? "code" : "css";
    if (details.contains(inline_key) && details[inline_key].is_string()) return details[inline_key].get<std::string>();
    if (tabs_form && details.contains("file")) return joined_files(context, json::array({details["file"]}));
    if (!tabs_form && details.contains("files")) return joined_files(context, details["files"]);
    return fail(tabs_form ? "Either code or file must be given" : "Exactly one of css and files must be given");
}

// The frames an injection is for: the top frame unless the details name others.
struct FramesAsked {
    bool all = false;
    // By default only the top frame, id 0, is asked for.
    std::vector<std::int64_t> ids{0};
};

// The tabs form reads from details itself; the scripting form reads from target, or from details
// when target is missing. A non-object gives the top-frame default. Ids must be non-negative
// integers, and duplicates are dropped: frameIds [0,3,3] gives [0,3]. An empty list gives no
// frames at all.
Result<FramesAsked> frames_asked(const json& details, bool tabs_form) {
    FramesAsked out;
    const json& where = tabs_form ? details : (details.contains("target") ? details["target"] : details);
    if (!where.is_object()) return out;
    const json& all = where.contains("allFrames") ? where["allFrames"] : json();
    if (!all.is_null() && !all.is_boolean()) return fail("allFrames must be a boolean");
    out.all = all.is_boolean() && all.get<bool>();
    const char* key = tabs_form ? "frameId" : "frameIds";
    if (!where.contains(key) || where[key].is_null()) return out;
    // allFrames true together with frame ids is refused.
    if (out.all) return fail("Cannot specify both 'allFrames' and 'frameIds'.");
    const json list = tabs_form ? json::array({where[key]}) : where[key];
    if (!list.is_array()) return fail("frameIds must be a list of frame ids");
    out.ids.clear();
    for (const auto& id : list) {
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0) return fail("A frame id must be a number");
        if (std::find(out.ids.begin(), out.ids.end(), id.get<std::int64_t>()) == out.ids.end())
            out.ids.push_back(id.get<std::int64_t>());
    }
    return out;
}

// Runs the injection in each frame asked for, among those the tab has, and answers with the results
// in the frames' order, the top frame first: frames the extension may not touch are left out when
// all were asked for, and refused when named.
void run_in_frames(Context& context, WebKitWebView* view, const Injection& injection, const FramesAsked& asked,
                   const std::vector<FrameRef>& known, int tab_id, bool tabs_form, const Reply& reply) {
    std::vector<FrameRef> chosen;
    if (asked.all) {
        for (const auto& frame : known)
            if (frame.id == 0 || context.has_access_to_url(frame.url)) chosen.push_back(frame);
    } else {
        for (std::int64_t id : asked.ids) {
            auto it = std::find_if(known.begin(), known.end(), [id](const FrameRef& f) { return f.id == id; });
            if (it == known.end()) {
                reply.reject("No frame with id " + std::to_string(id) + " in tab " + std::to_string(tab_id) + ".");
                return;
            }
            if (it->id != 0 && !context.has_access_to_url(it->url)) {
                reply.reject(
                    "Cannot access contents of the page. Extension manifest must request permission to access the "
                    "respective host.");
                return;
            }
            chosen.push_back(*it);
        }
    }
    // Holds one outcome slot per chosen frame, in chosen order. one() ignores a second outcome for
    // a slot. When the last slot fills, the first error in frame order rejects; otherwise each
    // result is added, bare for tabs and as {frameId, result} for scripting.
    struct Gathering {
        Reply reply;
        bool tabs_form;
        std::vector<std::int64_t> frames;
        std::vector<std::optional<Result<json>>> outcomes;
        std::size_t pending;
        void one(std::size_t index, Result<json> outcome) {
            if (outcomes[index]) return;
            outcomes[index] = std::move(outcome);
            if (--pending) return;
            json out = json::array();
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                if (!*outcomes[i]) {
                    reply.reject(outcomes[i]->error());
                    return;
                }
                if (tabs_form) {
                    out.push_back(**outcomes[i]);
                } else {
                    out.push_back(json{{"frameId", frames[i]}, {"result", **outcomes[i]}});
                }
            }
            reply.resolve(std::move(out));
        }
    };
    auto gathering = std::make_shared<Gathering>(Gathering{reply, tabs_form, {}, {}, chosen.size()});
    for (const auto& frame : chosen) gathering->frames.push_back(frame.id);
    gathering->outcomes.resize(chosen.size());
    // For example, an empty frameIds list resolves with an empty array.
    if (chosen.empty()) {
        reply.resolve(json::array());
        return;
    }
    std::vector<FrameScript> bridge, files;
    // The bridge and API shim are sent only for the extension's content world, so code in a
    // subframe's world has the extension API.
    if (const ContextState* state = context.internal_state(); state && injection.world == context.content_world()) {
        if (!state->content_bridge.empty()) bridge.push_back({engine_script_uri("bridge.js"), state->content_bridge});
        if (!state->api_shim.empty()) bridge.push_back({engine_script_uri("api_shim.js"), state->api_shim});
    }
    for (const auto& file : injection.files) files.push_back({file.uri, file.text});
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        auto sink = [gathering, i](Result<json> outcome) { gathering->one(i, std::move(outcome)); };
        if (chosen[i].id == 0) {
            if (injection.world == context.content_world()) open_content_world(context, view);
            // The top frame goes through run_injection with a sink, so its outcome fills slot i
            // like the other frames'.
            run_injection(view, injection, std::make_unique<ScriptRun>(ScriptRun{reply, !tabs_form, true, sink}));
        } else if (injection.is_function || !files.empty()) {
            run_in_frame(view, injection.world, chosen[i].id, bridge, files,
                         injection.is_function ? injection.code : "", injection.args, sink);
        } else {
            // Code given as text (tabs.executeScript) runs as a file would.
            run_in_frame(view, injection.world, chosen[i].id, bridge, {{"", injection.code}}, "", injection.args, sink);
        }
    }
}

}  // namespace

// Permission is checked before the details are parsed, so a page the extension may not touch is
// refused first. Asking only for the top frame takes a fast path with no listing of frames.
void run_tab_script(ApiState&, const ApiCall& call, const std::shared_ptr<ExtTab>& tab, const json& details,
                    const Reply& reply) {
    Context& context = *call.sender.context;
    const bool tabs_form = call.api == "tabs";
    if (!may_touch(context, tab)) {
        reply.reject(
            "Cannot access contents of the page. Extension manifest must request permission to access the respective "
            "host.");
        return;
    }
    auto injection = injection_of(context, details, tabs_form);
    if (!injection) {
        reply.reject(injection.error());
        return;
    }
    WebKitWebView* view = tab->web_view();
    if (!view) {
        reply.reject("The tab is closed");
        return;
    }
    auto frames = frames_asked(details, tabs_form);
    if (!frames) {
        reply.reject(frames.error());
        return;
    }
    if (!frames->all && frames->ids == std::vector<std::int64_t>{0}) {
        // The content world of this document may not have its bridge yet (no start or end script of
        // the extension ran there).
        if (injection->world == context.content_world()) open_content_world(context, view);
        run_injection(view, *injection, std::make_unique<ScriptRun>(ScriptRun{reply, !tabs_form, true, {}}));
        return;
    }
    // -1 without a controller; the tab id only appears in error text.
    const int tab_id = context.controller() ? context.controller()->tab_id(tab) : -1;
    frames_with_world(
        view, "",
        [asked = *frames, injection = *injection, reply, tab_id, tabs_form, keep = std::make_shared<WeakObject>(view),
         context = context.controller() ? context.controller()->context_for_host(context.host_label())
                                        : nullptr](const std::vector<FrameRef>& known) {
            g_autoptr(WebKitWebView) alive = static_cast<WebKitWebView*>(keep->get());
            if (!alive || !context) {
                reply.reject("The tab is closed");
                return;
            }
            run_in_frames(*context, alive, injection, asked, known, tab_id, tabs_form, reply);
        });
}

// Sheets go into the view's user content manager in the extension's content world. They are
// dropped at the next commit by drop_sheets_on_commit.
void tab_style_sheet(ApiState&, const ApiCall& call, const std::shared_ptr<ExtTab>& tab, const json& details,
                     bool insert, const Reply& reply) {
    Context& context = *call.sender.context;
    const bool tabs_form = call.api == "tabs";
    if (!may_touch(context, tab)) {
        reply.reject(
            "Cannot access contents of the page. Extension manifest must request permission to access the respective "
            "host.");
        return;
    }
    auto css = css_of(context, details, tabs_form);
    if (!css) {
        reply.reject(css.error());
        return;
    }
    WebKitWebView* view = tab->web_view();
    if (!view) {
        reply.reject("The tab is closed");
        return;
    }
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    InsertedSheets& sheets = sheets_of(view);
    const std::string owner = context.unique_identifier();
    if (insert) {
        const bool all_frames =
            details.value("allFrames", false) || (details.contains("target") && details["target"].is_object() &&
                                                  details["target"].value("allFrames", false));
        // Example: {cssOrigin:"USER"} fails the first test, which compares with "user", and passes
        // the second. An "origin" key counts only when cssOrigin is absent.
        const bool user_level = details.value("cssOrigin", details.value("origin", "author")) == "user" ||
                                details.value("cssOrigin", "") == "USER";
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new_for_world(
            css->c_str(), all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            user_level ? WEBKIT_USER_STYLE_LEVEL_USER : WEBKIT_USER_STYLE_LEVEL_AUTHOR, context.content_world().c_str(),
            nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(ucm, sheet);
        sheets.push_back({owner, *css, sheet});
    } else {
        // Only the first sheet with the same owner and the same CSS text is removed. CSS inserted
        // twice needs two removals. If nothing matches, the call still resolves.
        for (auto it = sheets.begin(); it != sheets.end(); ++it) {
            if (it->owner != owner || it->css != *css) continue;
            webkit_user_content_manager_remove_style_sheet(ucm, it->sheet);
            webkit_user_style_sheet_unref(it->sheet);
            sheets.erase(it);
            break;
        }
    }
    reply.resolve();
}

void handle_scripting(ApiState& state, const ApiCall& call, const Reply& reply) {
    // Content scripts get no scripting methods.
    if (call.sender.kind == SenderKind::ContentScript) {
        reply.reject(not_supported(call));
        return;
    }
    const std::string& method = call.method;
    if (method == "registerContentScripts" || method == "getRegisteredContentScripts" ||
        method == "updateContentScripts" || method == "unregisterContentScripts") {
        handle_registered_scripts(state, call, reply);
        return;
    }
    if (method != "executeScript" && method != "insertCSS" && method != "removeCSS") {
        reply.reject(not_supported(call));
        return;
    }
    const json& details = arg(call, 0);
    if (!details.is_object() || !details.contains("target") || !details["target"].is_object() ||
        !details["target"].contains("tabId")) {
        reply.reject("A target with a tabId is required");
        return;
    }
    const json& target = details["target"];
    // For insertCSS and removeCSS, frameIds may only be absent or exactly [0].
    if (method != "executeScript" && target.contains("frameIds") && target["frameIds"] != json::array({0})) {
        reply.reject("Not supported: style sheets for frames other than the top frame");
        return;
    }
    std::string error;
    // A null tabId is passed on as -1.
    auto tab = state.tab_by_id(call, target["tabId"].is_null() ? json(-1) : target["tabId"], error);
    if (!tab) {
        reply.reject(error);
        return;
    }
    if (method == "executeScript") {
        run_tab_script(state, call, tab, details, reply);
    } else {
        tab_style_sheet(state, call, tab, details, method == "insertCSS", reply);
    }
}

}  // namespace vanu::webext
