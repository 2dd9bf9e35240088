#include <webkit2/webkit2.h>

#include "webext/controller.h"
#include "webext/engine_internal.h"
#include "webext/scheme.h"

namespace vanu::webext {

namespace {

constexpr const char* kViewKey = "vanu-ext-view";

// Opens `__vanuExt` in a world. KIND, ORIGIN and BACKGROUND are substituted by JSON strings, CONFIG
// by the rest of the configuration. The object is made the first time a script names it: most
// documents never call the extension, and making it in every world of every document slows pages.
constexpr const char* kBridge = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  const kind = KIND;
  // Pages: only frames of this extension may speak for it.
  if (kind !== 'content' && location.origin !== ORIGIN) return;
  const worldKind = kind === 'content' ? 'content' : (location.pathname === BACKGROUND ? 'background' : 'page');
  const make = () => {
  const cfg = CONFIG;
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const port = handlers && handlers[cfg.handler];
  if (!port) return undefined;
  const post = port.postMessage.bind(port);
  const parse = JSON.parse, stringify = JSON.stringify;
  const listeners = [];
  const globRe = (g) => new RegExp('^' + g.replace(/[\\^$.|+()[\]{}\/]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.') + '$');
  const api = {
    id: cfg.id,
    baseURL: cfg.baseURL,
    kind: worldKind,
    manifest: cfg.manifest,
    uiLanguage: cfg.uiLanguage,
    data: cfg.data,
    call(apiName, method, args) {
      let message;
      try {
        message = stringify({ t: cfg.token, api: String(apiName), method: String(method),
          args: Array.isArray(args) ? args : (args === undefined ? [] : [args]),
          url: location.href, top: globalThis.top === globalThis });
      } catch (e) {
        return Promise.reject(e);
      }
      return post(message).then((answer) => {
        const o = parse(answer);
        if (o.ok) return o.value;
        throw new Error(o.error);
      });
    },
    addListener(fn) { if (typeof fn === 'function') listeners.push(fn); },
    removeListener(fn) { const i = listeners.indexOf(fn); if (i >= 0) listeners.splice(i, 1); },
    dispatch(name, args) {
      const results = [];
      for (const fn of listeners.slice()) {
        try { results.push(fn(name, args)); } catch (e) { console.error(e); }
      }
      return new Promise((resolve) => {
        let pending = results.length;
        if (!pending) { resolve(undefined); return; }
        const one = (v) => { if (v !== undefined) resolve(v); else if (--pending === 0) resolve(undefined); };
        for (const r of results) Promise.resolve(r).then(one, (e) => { console.error(e); one(undefined); });
      });
    },
    // Whether this frame is one a guarded content script runs in.
    matchesFrame(spec) {
      let href = location.href;
      if (location.protocol === 'about:' || location.protocol === 'data:' || location.protocol === 'blob:') {
        if (!spec.ab) return false;
        try { href = (globalThis.parent !== globalThis ? parent : opener).location.href; } catch (e) { return false; }
      }
      const url = href.split('#')[0];
      if (!spec.m.some((r) => new RegExp(r).test(url))) return false;
      if (spec.x.some((r) => new RegExp(r).test(url))) return false;
      if (spec.ig.length && !spec.ig.some((g) => globRe(g).test(url))) return false;
      if (spec.eg.some((g) => globRe(g).test(url))) return false;
      return true;
    },
  };
  return Object.freeze(api);
  };
  let made = false, api;
  Object.defineProperty(globalThis, '__vanuExt', {
    enumerable: false,
    get() {
      if (!made) { made = true; api = make(); }
      return api;
    },
  });
  // A worker that runs as a page: scripts it imports were loaded before it.
  if (worldKind === 'background' && typeof globalThis.importScripts !== 'function')
    Object.defineProperty(globalThis, 'importScripts', { value: function () {}, enumerable: false });
})();
)JS";

constexpr const char* kLazyShimStart = R"JS(
if (Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) (function () {
  const names = ['browser', 'chrome'];
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    for (const name of names) delete globalThis[name];
    shim();
  };
  for (const name of names) {
    Object.defineProperty(globalThis, name, {
      configurable: true, enumerable: false,
      get() { start(); return globalThis[name]; },
      set(value) { start(); Object.defineProperty(globalThis, name, { value, writable: true, configurable: true }); },
    });
  }
  function shim() {
)JS";
constexpr const char* kLazyShimEnd = R"JS(
  }
})();
)JS";

struct HandlerData {
    std::weak_ptr<Controller*> controller;
    std::string label;
    WorldKind kind;
};

std::string handler_key(const std::string& label, const std::string& world) {
    return "vanu-ext-handler:" + label + ":" + world;
}

gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* handler = static_cast<HandlerData*>(data);
    auto alive = handler->controller.lock();
    Controller* controller = alive ? *alive : nullptr;
    g_autofree gchar* text = jsc_value_to_string(value);
    nlohmann::json message = nlohmann::json::parse(text ? text : "", nullptr, false);
    JSCContext* js = jsc_value_get_context(value);
    auto answer = [js](WebKitScriptMessageReply* r, const nlohmann::json& out) {
        const std::string body = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        g_autoptr(JSCValue) v = jsc_value_new_string(js, body.c_str());
        webkit_script_message_reply_return_value(r, v);
    };
    auto context = controller ? controller->context_for_host(handler->label) : nullptr;
    if (!message.is_object() || !context || !context->internal_state() || !message["t"].is_string() ||
        message["t"].get<std::string>() != context->internal_state()->token || !message["api"].is_string() ||
        !message["method"].is_string()) {
        answer(reply, {{"ok", false}, {"error", "Not allowed"}});
        return TRUE;
    }
    g_autoptr(WebKitWebView) view = view_of_manager(ucm);
    if (!view) {
        answer(reply, {{"ok", false}, {"error", "Not allowed"}});
        return TRUE;
    }
    ApiCall call;
    call.api = message["api"].get<std::string>();
    call.method = message["method"].get<std::string>();
    if (message["args"].is_array()) call.args = message["args"];
    call.sender.context = context;
    call.sender.web_view = view;
    call.sender.url = message["url"].is_string() ? message["url"].get<std::string>() : "";
    call.sender.top_frame = !message["top"].is_boolean() || message["top"].get<bool>();
    if (handler->kind == WorldKind::Content && call.api == "__idle") {
        // The engine's own: the top frame is ready for its idle scripts.
        const char* uri = webkit_web_view_get_uri(view);
        auto document = [](const std::string& u) { return u.substr(0, u.find('#')); };
        if (call.sender.top_frame && uri && document(call.sender.url) == document(uri))
            run_idle_scripts(*context, view, uri);
        answer(reply, {{"ok", true}, {"value", nullptr}});
        return TRUE;
    }
    if (handler->kind == WorldKind::Content) {
        call.sender.kind = SenderKind::ContentScript;
        call.sender.world = context->content_world();
        call.sender.tab = controller->tab_for_web_view(view);
    } else {
        // Only while the view shows this extension's own page.
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri || std::string(uri).rfind(context->base_url(), 0) != 0) {
            answer(reply, {{"ok", false}, {"error", "Not allowed"}});
            return TRUE;
        }
        call.sender.kind = view == context->background_web_view() ? SenderKind::Background : SenderKind::ExtensionPage;
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // The sink owns the reply and the script context; Reply calls it exactly once.
    auto sink = [reply, js, answer](Result<nlohmann::json> result) {
        if (result) {
            answer(reply, {{"ok", true}, {"value", *result}});
        } else {
            answer(reply, {{"ok", false}, {"error", result.error()}});
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    };
    controller->apis().dispatch(call, Reply(sink));
    return TRUE;
}

}  // namespace

std::string ui_language() {
    const gchar* const* names = g_get_language_names();
    std::string lang = names && names[0] ? names[0] : "en";
    if (auto cut = lang.find_first_of(".@"); cut != std::string::npos) lang.resize(cut);
    if (lang == "C" || lang == "POSIX" || lang.empty()) lang = "en";
    for (char& c : lang)
        if (c == '_') c = '-';
    return lang;
}

std::string handler_name(const Context& context) { return "vanuExt_" + context.host_label(); }

std::string bridge_source(const Context& context, WorldKind kind, const std::string& shim) {
    const Extension& ext = context.extension();
    std::string background_path;
    if (!ext.background().page.empty()) {
        background_path = "/" + ext.background().page;
    } else if (!ext.background().empty()) {
        background_path = std::string("/") + kGeneratedBackgroundPage;
    }
    auto json_text = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const nlohmann::json cfg = {
        {"id", context.unique_identifier()},
        {"baseURL", context.base_url()},
        {"handler", handler_name(context)},
        {"token", context.internal_state() ? context.internal_state()->token : std::string()},
        {"manifest", ext.manifest()},
        {"uiLanguage", ui_language()},
        {"data", context.controller() ? context.controller()->apis().world_data(context) : nlohmann::json::object()},
    };
    std::string source = kBridge;
    auto fill = [&source](const std::string& marker, const std::string& text) {
        source.replace(source.find(marker), marker.size(), text);
    };
    // Last marker first, so that no filled-in text is taken for a marker.
    fill("CONFIG", json_text(cfg));
    fill("BACKGROUND", json_text(background_path));
    fill("ORIGIN", json_text(context.base_url().substr(0, context.base_url().size() - 1)));
    fill("KIND", json_text(kind == WorldKind::Content ? "content" : "page"));
    // The shim is made the first time a script names `browser` or `chrome`: most frames of most
    // pages never do, and compiling it in every world of every frame would slow every page.
    if (!shim.empty()) source.append(kLazyShimStart).append(shim).append(kLazyShimEnd);
    return source;
}

void connect_bridge(WebKitUserContentManager* ucm, Controller* controller, const std::string& label,
                    const std::string& world, WorldKind kind) {
    const std::string name = "vanuExt_" + label;
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            ucm, name.c_str(), world.empty() ? nullptr : world.c_str()))
        return;
    auto* data = new HandlerData{controller->weak_handle(), label, kind};
    const std::string signal = "script-message-with-reply-received::" + name;
    gulong id = g_signal_connect_data(
        ucm, signal.c_str(), G_CALLBACK(on_message), data,
        +[](gpointer d, GClosure*) { delete static_cast<HandlerData*>(d); }, GConnectFlags(0));
    g_object_set_data(G_OBJECT(ucm), handler_key(label, world).c_str(), GSIZE_TO_POINTER(id));
}

void disconnect_bridge(WebKitUserContentManager* ucm, const std::string& label, const std::string& world) {
    const std::string key = handler_key(label, world);
    gulong id = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(ucm), key.c_str()));
    if (!id) return;
    g_signal_handler_disconnect(ucm, id);
    g_object_set_data(G_OBJECT(ucm), key.c_str(), nullptr);
    const std::string name = "vanuExt_" + label;
    if (world.empty()) {
        webkit_user_content_manager_unregister_script_message_handler(ucm, name.c_str());
    } else {
        webkit_user_content_manager_unregister_script_message_handler_in_world(ucm, name.c_str(), world.c_str());
    }
}

WebKitWebView* view_of_manager(WebKitUserContentManager* ucm) {
    auto* weak = static_cast<WeakObject*>(g_object_get_data(G_OBJECT(ucm), kViewKey));
    return weak ? static_cast<WebKitWebView*>(weak->get()) : nullptr;
}

void set_view_of_manager(WebKitUserContentManager* ucm, WebKitWebView* view) {
    g_object_set_data_full(
        G_OBJECT(ucm), kViewKey, new WeakObject(view), +[](gpointer d) { delete static_cast<WeakObject*>(d); });
}

}  // namespace vanu::webext
