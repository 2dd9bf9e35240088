// Opens `__vanuExt` in a world (see src/webext/transport.h). The engine gives it its data in place
// of the marker on the last line: {kind: "content" | "page", origin, background, config}. The object
// is made the first time a script names it: most documents never call the extension, and making it
// in every world of every document slows pages.
(function (data) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  const kind = data.kind;
  // Pages: only frames of this extension may speak for it; a sandboxed one has an origin of its own.
  if (kind !== 'content' && globalThis.origin !== data.origin) return;
  const worldKind = kind === 'content' ? 'content' : (location.pathname === data.background ? 'background' : 'page');
  const make = () => {
  const cfg = data.config;
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const port = handlers && handlers[cfg.handler];
  if (!port) return undefined;
  const post = port.postMessage.bind(port);
  const parse = JSON.parse, stringify = JSON.stringify;
  // The frame and document the web process says this world is in (content worlds only).
  const frameOf = (f) => (f && typeof f.frameId === 'number' ? { frameId: f.frameId, documentId: f.documentId } : null);
  const listeners = [];
  // A popup shares its opener's content manager: its calls name the view the engine told its top
  // frame it is (see view_mark.js), and its top frame waits for that before its first call.
  const viewMark = () => { try { return globalThis.top.__vanuExtView; } catch (e) { return undefined; } };
  const viewKnown = () => {
    let popup = false;
    try { popup = kind === 'content' && globalThis.top === globalThis && !!globalThis.opener; } catch (e) {}
    if (!popup || viewMark() !== undefined) return null;
    return new Promise((resolve) => {
      (globalThis.__vanuExtViewWaiters = globalThis.__vanuExtViewWaiters || []).push(resolve);
      setTimeout(resolve, 5000);
    });
  };
  const api = {
    id: cfg.id,
    baseURL: cfg.baseURL,
    kind: worldKind,
    manifest: cfg.manifest,
    uiLanguage: cfg.uiLanguage,
    data: cfg.data,
    call(apiName, method, args) {
      const fields = { t: cfg.token, api: String(apiName), method: String(method),
        args: Array.isArray(args) ? args : (args === undefined ? [] : [args]),
        url: location.href, top: globalThis.top === globalThis, frame: frameOf(globalThis.__vanuFrame) };
      const send = () => {
        fields.view = viewMark();
        let message;
        try {
          message = stringify(fields);
        } catch (e) {
          return Promise.reject(e);
        }
        return post(message);
      };
      const waiting = viewKnown();
      return (waiting ? waiting.then(send) : send()).then((answer) => {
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
})(/*@data*/null);
