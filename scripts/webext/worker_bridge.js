// `__vanuExt` in a service worker's global (see src/webext/transport.h), carried over messages to the
// page that holds the worker (worker_host.js), and the members of a service worker's global that
// extensions use. The API shim follows this file.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  const Scope = Object.getPrototypeOf(globalThis);
  let config;
  try {
    config = JSON.parse(globalThis.name);
  } catch (e) {
    return;
  }
  // A service worker has no name: the engine's data went there only to arrive before any script.
  for (let holder = globalThis; holder; holder = Object.getPrototypeOf(holder)) {
    if (Object.prototype.hasOwnProperty.call(holder, 'name')) {
      delete holder.name;
      break;
    }
  }
  const tag = '__vanuWorker';
  const post = globalThis.postMessage.bind(globalThis);
  const stringify = JSON.stringify, parse = JSON.parse;

  let next = 0;
  const replies = new Map();
  const listeners = [];
  // Events wait until the worker's top level has run, module graph included: before that its
  // listeners are not all there.
  let running = false;
  const held = [];

  function dispatch(name, args) {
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
  }
  function deliver(m) {
    dispatch(m.name, m.args).then((value) => {
      let plain;
      try {
        plain = value === undefined ? undefined : parse(stringify(value));
      } catch (e) {
        plain = undefined;
      }
      post({ [tag]: 'answer', id: m.id, value: plain });
    });
  }

  // First of the worker's message listeners: the engine's messages stop here.
  globalThis.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object' || typeof m[tag] !== 'string') return;
    e.stopImmediatePropagation();
    if (m[tag] === 'reply') {
      const settle = replies.get(m.id);
      replies.delete(m.id);
      if (settle) settle(m);
    } else if (m[tag] === 'event') {
      if (running) deliver(m);
      else held.push(m);
    }
  });

  const api = Object.freeze({
    id: config.id,
    baseURL: config.baseURL,
    kind: 'background',
    manifest: config.manifest,
    uiLanguage: config.uiLanguage,
    data: config.data,
    call(apiName, method, args) {
      let message;
      try {
        message = { [tag]: 'call', id: ++next, api: String(apiName), method: String(method),
          args: parse(stringify(Array.isArray(args) ? args : (args === undefined ? [] : [args]))) };
      } catch (e) {
        return Promise.reject(e);
      }
      return new Promise((resolve, reject) => {
        replies.set(message.id, (m) => (m.ok ? resolve(m.value) : reject(new Error(m.error))));
        post(message);
      });
    },
    addListener(fn) { if (typeof fn === 'function') listeners.push(fn); },
    removeListener(fn) { const i = listeners.indexOf(fn); if (i >= 0) listeners.splice(i, 1); },
    dispatch,
  });
  Object.defineProperty(globalThis, '__vanuExt', { value: api, enumerable: false });

  // What the boot script needs: the worker's own script, and a way to say its top level has run.
  Object.defineProperty(globalThis, '__vanuWorker', {
    configurable: true, enumerable: false,
    value: Object.freeze({
      script: config.worker,
      started() {
        delete globalThis.__vanuWorker;
        if (running) return;
        running = true;
        post({ [tag]: 'started' });
        for (const m of held.splice(0)) deliver(m);
      },
    }),
  });

  // --- the service worker's members ---
  const define = (name, value) =>
    Object.defineProperty(globalThis, name, { value, writable: true, configurable: true, enumerable: true });
  const scope = config.baseURL;
  const scriptURL = new URL(config.worker, scope).href;
  // `self instanceof ServiceWorkerGlobalScope` holds; the constructor cannot be called, as in browsers.
  function ServiceWorkerGlobalScope() { throw new TypeError('Illegal constructor'); }
  ServiceWorkerGlobalScope.prototype = Scope;
  define('ServiceWorkerGlobalScope', ServiceWorkerGlobalScope);

  const permissions = new Set((config.manifest && config.manifest.permissions) || []);
  const active = Object.freeze({ scriptURL, state: 'activated', postMessage() {}, addEventListener() {},
    removeEventListener() {}, onstatechange: null });
  // Notifications the worker shows go the way extension pages' web notifications go; their clicks
  // and closes come back as the worker's notificationclick and notificationclose events, not as
  // chrome.notifications events.
  const notes = new Map();  // id -> the Notification the events carry, while it is on the screen
  let hearing = false;
  const hear = () => {
    if (hearing) return;
    hearing = true;
    api.addListener((name, args) => {
      if (name !== 'notifications.webEvent' || !Array.isArray(args)) return undefined;
      const [id, type] = args;
      const notification = notes.get(id);
      if (!notification || (type !== 'click' && type !== 'close')) return undefined;
      if (type === 'close') notes.delete(id);
      const event = new Event('notification' + type);
      Object.defineProperties(event, {
        notification: { value: notification, enumerable: true },
        action: { value: '', enumerable: true },
        waitUntil: { value() {} },
      });
      globalThis.dispatchEvent(event);
      const handler = globalThis['onnotification' + type];
      if (typeof handler === 'function') {
        try {
          handler.call(globalThis, event);
        } catch (e) {
          console.error(e);
        }
      }
      return undefined;
    });
  };
  const text = (value, fallback) => (value === undefined ? fallback : String(value));
  const address = (value) => (value === undefined || value === '' ? '' : new URL(String(value), scriptURL).href);
  const registration = {
    scope, active, installing: null, waiting: null, navigationPreload: undefined, updateViaCache: 'imports',
    showNotification(title, options) {
      if (!permissions.has('notifications'))
        return Promise.reject(new TypeError('No notification permission has been granted for this origin.'));
      const o = options || {};
      const bytes = new Uint8Array(16);
      globalThis.crypto.getRandomValues(bytes);
      const id = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
      let notification;
      try {
        notification = Object.freeze({
          title: String(title), body: text(o.body, ''), tag: text(o.tag, ''), icon: address(o.icon),
          badge: address(o.badge), image: address(o.image), dir: text(o.dir, 'auto'), lang: text(o.lang, ''),
          silent: !!o.silent, requireInteraction: !!o.requireInteraction, renotify: !!o.renotify,
          timestamp: o.timestamp === undefined ? Date.now() : Number(o.timestamp),
          data: o.data === undefined ? null : structuredClone(o.data),
          actions: Object.freeze([]),
          close() {
            if (notes.delete(id)) api.call('notifications', 'closeWeb', [id]).catch(() => {});
          },
        });
      } catch (e) {
        return Promise.reject(e);
      }
      hear();
      // One per tag: the newer takes the older's place.
      if (notification.tag !== '') {
        for (const [other, shown] of notes)
          if (shown.tag === notification.tag) notes.delete(other);
      }
      notes.set(id, notification);
      return api.call('notifications', 'showWeb', [id, { title: notification.title, message: notification.body,
        tag: notification.tag, iconUrl: notification.icon, requireInteraction: notification.requireInteraction }])
        .then(() => undefined, (e) => {
          notes.delete(id);
          throw new TypeError(e.message);
        });
    },
    getNotifications(filter) {
      const tag = filter && filter.tag !== undefined ? String(filter.tag) : '';
      return Promise.resolve([...notes.values()].filter((n) => tag === '' || n.tag === tag));
    },
    update() { return Promise.resolve(registration); },
    unregister() { return Promise.resolve(false); },
    addEventListener() {}, removeEventListener() {}, onupdatefound: null,
  };
  define('registration', registration);
  define('serviceWorker', active);
  define('skipWaiting', function skipWaiting() { return Promise.resolve(); });
  // Extension pages are not this worker's clients here; a window is asked of the host as a tab.
  define('clients', Object.freeze({
    matchAll() { return Promise.resolve([]); },
    get() { return Promise.resolve(undefined); },
    claim() { return Promise.resolve(); },
    openWindow(url) {
      let href;
      try {
        href = new URL(String(url), scriptURL).href;
      } catch (e) {
        return Promise.reject(new TypeError('Failed to open a window: invalid URL.'));
      }
      return api.call('tabs', 'create', [{ url: href }]).then(() => null,
        (e) => { throw new TypeError('Failed to open a window: ' + e.message); });
    },
  }));
  for (const name of ['oninstall', 'onactivate', 'onfetch', 'onpush', 'onnotificationclick', 'onnotificationclose'])
    define(name, null);
})();
