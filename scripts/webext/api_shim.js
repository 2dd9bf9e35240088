// The `browser` and `chrome` namespaces of an extension world, built on the engine's `__vanuExt`
// (call, addListener, id, baseURL, kind, manifest, uiLanguage, data). Every method answers with a
// promise, or, given a callback as its last argument, calls it and sets runtime.lastError for it.
(function (build) {
  'use strict';
  // Built the first time a script names `browser` or `chrome`: most frames of most pages never do,
  // and building the namespaces in every world of every frame would slow every page. Set up once:
  // a world opened again (for idle scripts, for each executeScript) keeps what it has.
  const own = (name) => Object.prototype.hasOwnProperty.call(globalThis, name);
  if (!own('__vanuExt') || own('__vanuExtShim')) return;
  Object.defineProperty(globalThis, '__vanuExtShim', { value: true, enumerable: false });
  const names = ['browser', 'chrome'];
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    for (const name of names) delete globalThis[name];
    build();
  };
  for (const name of names) {
    Object.defineProperty(globalThis, name, {
      configurable: true, enumerable: false,
      get() { start(); return globalThis[name]; },
      set(value) { start(); Object.defineProperty(globalThis, name, { value, writable: true, configurable: true }); },
    });
  }
})(function () {
  'use strict';
  const ext = globalThis.__vanuExt;
  if (!ext || Object.prototype.hasOwnProperty.call(globalThis, '__vanuExtApi')) return;
  const isContent = ext.kind === 'content';
  const manifest = ext.manifest || {};
  const mv = manifest.manifest_version === 3 ? 3 : 2;
  const data = ext.data || {};
  const ObjectKeys = Object.keys;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const clone = (v) => (v === undefined ? undefined : parse(stringify(v)));
  const randomId = () => {
    const bytes = new Uint8Array(16);
    globalThis.crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  };

  // --- runtime.lastError and the two answer forms ---
  let lastError;
  function withLastError(message, fn) {
    lastError = { message: String(message) };
    try {
      fn();
    } finally {
      lastError = undefined;
    }
  }
  function errorText(e) {
    return e && e.message !== undefined ? e.message : String(e);
  }
  // Hands the promise to the callback when there is one.
  function answer(promise, callback) {
    if (typeof callback !== 'function') return promise;
    promise.then(
      (value) => callback(value),
      (e) => withLastError(errorText(e), () => callback()));
    return undefined;
  }
  // The last argument when it is a function; `args` loses it.
  function popCallback(args) {
    return args.length && typeof args[args.length - 1] === 'function' ? args.pop() : undefined;
  }
  function rejected(text) {
    return Promise.reject(new Error(text));
  }
  function call(api, method, args) {
    return ext.call(api, method, args === undefined ? [] : args);
  }
  // A method that sends its arguments (callback taken off) to the native handler.
  function native(api, method, shape) {
    return function (...args) {
      const callback = popCallback(args);
      let sent;
      try {
        sent = shape ? shape(...args) : args;
      } catch (e) {
        return answer(Promise.reject(e), callback);
      }
      // A native null is the API's "nothing": undefined, as browsers answer.
      return answer(call(api, method, sent).then((v) => (v === null ? undefined : v)), callback);
    };
  }
  function notSupported(path) {
    return function (...args) {
      return answer(rejected('Not supported: ' + path), popCallback(args));
    };
  }

  // --- events ---
  class Event {
    constructor() {
      this._listeners = [];
    }
    addListener(fn) {
      if (typeof fn !== 'function') throw new TypeError('The listener must be a function');
      if (!this._listeners.includes(fn)) this._listeners.push(fn);
    }
    removeListener(fn) {
      const i = this._listeners.indexOf(fn);
      if (i >= 0) this._listeners.splice(i, 1);
    }
    hasListener(fn) {
      return this._listeners.includes(fn);
    }
    hasListeners() {
      return this._listeners.length > 0;
    }
    _fire(...args) {
      for (const fn of this._listeners.slice()) {
        try {
          fn(...args);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }
  const inertEvent = () => {
    const e = new Event();
    return e;
  };

  // Methods browsers have and this engine does not build answer with a rejection that names them,
  // and such events never fire, so an extension learns what it cannot use instead of failing on a
  // TypeError. A name browsers do not define stays undefined, so that feature tests see what they
  // would see there. `browserNames(path, key)` says which a name is: 'method', 'event' or nothing.
  let browserNames = () => undefined;
  function guarded(path, target) {
    return new Proxy(target, {
      get(obj, key, receiver) {
        if (typeof key !== 'string' || key in obj) return Reflect.get(obj, key, receiver);
        const kind = browserNames(path, key);
        if (kind !== 'method' && kind !== 'event') return undefined;
        const value = kind === 'event' ? inertEvent() : notSupported(path + '.' + key);
        obj[key] = value;
        return value;
      },
    });
  }

  // --- runtime: messages and ports ---
  const onMessage = new Event();
  const onConnect = new Event();
  const ports = new Map();

  function resolveUrl(path) {
    path = String(path === undefined ? '' : path);
    return ext.baseURL + path.replace(/^\/+/, '');
  }

  // Calls onMessage listeners the way browsers do: the first sendResponse counts; a listener that
  // returns true answers later through sendResponse, one that returns a promise answers with it.
  function deliverMessage(message, sender) {
    const listeners = onMessage._listeners.slice();
    if (!listeners.length) return undefined;
    return new Promise((resolve) => {
      let done = false;
      let waiting = false;
      const respond = (value) => {
        if (done) return;
        done = true;
        resolve({ responded: true, value: value === undefined ? null : clone(value) });
      };
      for (const fn of listeners) {
        let result;
        try {
          result = fn(clone(message), sender, respond);
        } catch (e) {
          console.error(e);
          continue;
        }
        if (result === true) {
          waiting = true;
        } else if (result && typeof result.then === 'function') {
          waiting = true;
          result.then(respond, (e) => {
            if (done) return;
            done = true;
            resolve({ responded: true, error: errorText(e) });
          });
        }
      }
      if (!waiting && !done) {
        done = true;
        resolve({ responded: false });
      }
    });
  }

  // What a sendMessage call gets back from the native side: the receiving listener's answer.
  function messageAnswer(envelope) {
    if (envelope && envelope.error !== undefined) throw new Error(envelope.error);
    return envelope ? envelope.value === null ? undefined : envelope.value : undefined;
  }
  // Listeners heard the message and none answered: a promise gets undefined, a callback gets
  // lastError too, as browsers tell them.
  function messageReply(sent, callback) {
    return answer(sent.then((envelope) => {
      if (!envelope && typeof callback === 'function')
        throw new Error('The message port closed before a response was received.');
      return messageAnswer(envelope);
    }), callback);
  }

  class Port {
    constructor(id, name, sender) {
      this._id = id;
      this._connected = true;
      this.name = name;
      if (sender) this.sender = sender;
      this.onMessage = new Event();
      this.onDisconnect = new Event();
      this.error = null;
      ports.set(id, this);
    }
    postMessage(message) {
      if (!this._connected) throw new Error('Attempting to use a disconnected port object');
      if (message === undefined) throw new TypeError('A message is required');
      call('runtime', 'portPost', [this._id, clone(message)]).catch(() => {});
    }
    disconnect() {
      if (!this._connected) return;
      this._connected = false;
      ports.delete(this._id);
      call('runtime', 'portDisconnect', [this._id]).catch(() => {});
    }
    _closed(error) {
      if (!this._connected) return;
      this._connected = false;
      ports.delete(this._id);
      if (error) {
        this.error = { message: error };
        withLastError(error, () => this.onDisconnect._fire(this));
      } else {
        this.onDisconnect._fire(this);
      }
    }
  }

  function openPort(api, target, connectInfo) {
    const name = connectInfo && connectInfo.name !== undefined ? String(connectInfo.name) : '';
    const port = new Port(randomId(), name);
    const info = { name: name };
    if (connectInfo && connectInfo.frameId !== undefined) info.frameId = connectInfo.frameId;
    call(api, 'connect', [port._id, target, info]).then(
      (connected) => {
        if (!connected) port._closed('Could not establish connection. Receiving end does not exist.');
      },
      (e) => port._closed(errorText(e)));
    return port;
  }

  function onNativeEvent(name, args) {
    args = args || [];
    switch (name) {
      case 'runtime.onMessage':
        return deliverMessage(args[0], args[1]);
      case 'runtime.onConnect': {
        if (!onConnect.hasListeners()) return undefined;
        const port = new Port(args[0], args[1], args[2]);
        onConnect._fire(port);
        return true;
      }
      case 'port.message': {
        const port = ports.get(args[0]);
        if (port) port.onMessage._fire(clone(args[1]), port);
        return undefined;
      }
      case 'port.disconnect': {
        const port = ports.get(args[0]);
        if (port) port._closed(args[1] || null);
        return undefined;
      }
      default: {
        const event = events[name];
        if (event) event._fire(...args);
        return undefined;
      }
    }
  }
  ext.addListener(onNativeEvent);

  // runtime.sendMessage([extensionId,] message [, options])
  function sendMessage(...args) {
    const callback = popCallback(args);
    // (message), (message, options), (extensionId, message), (extensionId, message, options): with
    // two, a first argument that is a text or null names the extension, as browsers read it.
    let extensionId = null;
    if (args.length >= 3 || (args.length === 2 && (typeof args[0] === 'string' || args[0] === null || args[0] === undefined)))
      extensionId = args.shift();
    if (extensionId !== null && extensionId !== undefined && extensionId !== ext.id)
      return answer(rejected('Could not establish connection. Receiving end does not exist.'), callback);
    const message = args[0];
    if (message === undefined) return answer(rejected('A message is required'), callback);
    return messageReply(call('runtime', 'sendMessage', [clone(message)]), callback);
  }

  function connect(...args) {
    let extensionId = null;
    if (typeof args[0] === 'string') extensionId = args.shift();
    if (extensionId !== null && extensionId !== ext.id) {
      const port = new Port(randomId(), '');
      Promise.resolve().then(() => port._closed('Could not establish connection. Receiving end does not exist.'));
      return port;
    }
    return openPort('runtime', null, args[0]);
  }

  const runtime = {
    id: ext.id,
    get lastError() {
      return lastError;
    },
    getURL: resolveUrl,
    getManifest: () => clone(manifest),
    getVersion: () => String(manifest.version),
    sendMessage: sendMessage,
    connect: connect,
    onMessage: onMessage,
    onConnect: onConnect,
  };

  const events = {};
  const storageChanged = new Event();
  events['storage.onChanged'] = storageChanged;

  // --- storage ---
  function storageArea(area) {
    const keysArg = (keys) => (keys === undefined ? null : clone(keys));
    const areaEvent = new Event();
    events['storage.' + area + '.onChanged'] = areaEvent;
    const obj = {
      get: native('storage', area + '.get', (keys) => [keysArg(keys)]),
      set: native('storage', area + '.set', (items) => {
        if (items === null || typeof items !== 'object' || Array.isArray(items))
          throw new TypeError('The items to store must be an object');
        return [clone(items)];
      }),
      remove: native('storage', area + '.remove', (keys) => [clone(keys)]),
      clear: native('storage', area + '.clear', () => []),
      getBytesInUse: native('storage', area + '.getBytesInUse', (keys) => [keysArg(keys)]),
      onChanged: areaEvent,
    };
    // Who may use the session area: the extension's pages only, until they open it to content scripts.
    if (area === 'session')
      obj.setAccessLevel = native('storage', 'session.setAccessLevel', (options) => [clone(options)]);
    if (area === 'sync') Object.assign(obj, { QUOTA_BYTES: 102400, QUOTA_BYTES_PER_ITEM: 8192, MAX_ITEMS: 512 });
    if (area === 'local') obj.QUOTA_BYTES = 10485760;
    if (area === 'session') obj.QUOTA_BYTES = 10485760;
    return guarded('storage.' + area, obj);
  }
  // The native side sends one storage.onChanged; the area's own event hears it too.
  events['storage.onChanged'] = {
    _fire(changes, area) {
      storageChanged._fire(changes, area);
      const own = events['storage.' + area + '.onChanged'];
      if (own) own._fire(changes);
    },
  };
  const storage = {
    local: storageArea('local'),
    sync: storageArea('sync'),
    session: storageArea('session'),
    onChanged: storageChanged,
  };

  // --- i18n: looked up here, synchronously, from the tables the engine hands this world ---
  const messages = data.messages || {};
  const uiLocale = data.uiLocale || String(ext.uiLanguage || 'en-US').replace(/-/g, '_');
  const rtlLanguages = ['ar', 'ckb', 'dv', 'fa', 'he', 'iw', 'ps', 'sd', 'ug', 'ur', 'yi'];
  function substitute(text, subs, placeholders) {
    let out = '';
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c !== '$' || i + 1 >= text.length) {
        out += c;
        continue;
      }
      const next = text[i + 1];
      if (next === '$') {
        out += '$';
        i++;
        continue;
      }
      if (next >= '1' && next <= '9') {
        const index = next.charCodeAt(0) - 49;
        if (index < subs.length) out += subs[index];
        i++;
        continue;
      }
      if (placeholders) {
        const m = /^[A-Za-z0-9_@]+\$/.exec(text.slice(i + 1));
        if (m) {
          const key = m[0].slice(0, -1).toLowerCase();
          if (Object.prototype.hasOwnProperty.call(placeholders, key)) {
            out += substitute(placeholders[key], subs, null);
            i += m[0].length;
            continue;
          }
        }
      }
      out += c;
    }
    return out;
  }
  function getMessage(name, substitutions) {
    const key = String(name).toLowerCase();
    const rtl = rtlLanguages.includes(uiLocale.split('_')[0]);
    const predefined = {
      '@@extension_id': ext.id,
      '@@ui_locale': uiLocale,
      '@@bidi_dir': rtl ? 'rtl' : 'ltr',
      '@@bidi_reversed_dir': rtl ? 'ltr' : 'rtl',
      '@@bidi_start_edge': rtl ? 'right' : 'left',
      '@@bidi_end_edge': rtl ? 'left' : 'right',
    };
    if (key.startsWith('@@')) return predefined[key] || '';
    if (!Object.prototype.hasOwnProperty.call(messages, key)) return '';
    let subs = substitutions === undefined || substitutions === null ? [] : substitutions;
    if (!Array.isArray(subs)) subs = [subs];
    subs = subs.slice(0, 9).map((s) => String(s));
    const entry = messages[key];
    return substitute(String(entry.message), subs, entry.placeholders || {});
  }
  const i18n = {
    getMessage: getMessage,
    getUILanguage: () => uiLocale.replace(/_/g, '-'),
    getAcceptLanguages: (...args) => answer(Promise.resolve([uiLocale.replace(/_/g, '-')]), popCallback(args)),
  };

  const root = {
    runtime: guarded('runtime', runtime),
    i18n: guarded('i18n', i18n),
  };
  // As in browsers, storage comes with its permission only.
  if ((manifest.permissions || []).includes('storage')) root.storage = guarded('storage', storage);

  const extension = { inIncognitoContext: false };
  if (!isContent) {
    const no = (...args) => answer(Promise.resolve(false), popCallback(args));
    Object.assign(extension, { isAllowedIncognitoAccess: no, isAllowedFileSchemeAccess: no });
  }
  if (mv === 2) {
    Object.assign(extension, {
      getURL: resolveUrl,
      get lastError() {
        return lastError;
      },
    });
  }
  root.extension = guarded('extension', extension);

  if (!isContent) {
    // --- runtime, pages only ---
    Object.assign(runtime, {
      openOptionsPage: native('runtime', 'openOptionsPage', () => []),
      getPlatformInfo: native('runtime', 'getPlatformInfo', () => []),
      onInstalled: new Event(),
      onStartup: new Event(),
      onSuspend: new Event(),
      onUpdateAvailable: new Event(),
    });
    events['runtime.onInstalled'] = runtime.onInstalled;
    events['runtime.onStartup'] = runtime.onStartup;

    // --- tabs ---
    const tabEvents = {};
    for (const name of ['onUpdated', 'onActivated', 'onRemoved', 'onCreated', 'onHighlighted', 'onMoved',
      'onAttached', 'onDetached', 'onReplaced', 'onZoomChange']) {
      tabEvents[name] = new Event();
      events['tabs.' + name] = tabEvents[name];
    }
    // Methods whose first argument, the tab, may be left out.
    const optionalTab = (method) => native('tabs', method, (...args) => {
      if (typeof args[0] !== 'number' && args[0] !== null) args.unshift(null);
      return [args[0] === undefined ? null : args[0], clone(args[1]) || {}];
    });
    const tabs = Object.assign({
      TAB_ID_NONE: -1,
      query: native('tabs', 'query', (info) => [clone(info) || {}]),
      get: native('tabs', 'get', (tabId) => [tabId]),
      getCurrent: native('tabs', 'getCurrent', () => []),
      create: native('tabs', 'create', (props) => [clone(props) || {}]),
      update: optionalTab('update'),
      sendMessage: (...args) => {
        const callback = popCallback(args);
        const [tabId, message, options] = args;
        if (typeof tabId !== 'number') return answer(rejected('A tab id is required'), callback);
        if (message === undefined) return answer(rejected('A message is required'), callback);
        return messageReply(call('tabs', 'sendMessage', [tabId, clone(message), clone(options) || {}]), callback);
      },
      connect: (tabId, connectInfo) => openPort('tabs', tabId, connectInfo),
    }, tabEvents);
    if (mv === 2) {
      tabs.executeScript = optionalTab('executeScript');
      tabs.insertCSS = optionalTab('insertCSS');
      tabs.removeCSS = optionalTab('removeCSS');
    }
    root.tabs = guarded('tabs', tabs);

    // --- scripting ---
    const injection = (details) => {
      if (!details || typeof details !== 'object') throw new TypeError('The injection details must be an object');
      const out = { target: clone(details.target) };
      const func = details.func || details.function;
      if (func !== undefined) {
        if (typeof func !== 'function') throw new TypeError('func must be a function');
        out.func = func.toString();
        out.args = clone(details.args || []);
      }
      if (details.files !== undefined) out.files = clone(details.files);
      if (details.css !== undefined) out.css = String(details.css);
      if (details.world !== undefined) out.world = String(details.world);
      if (details.injectImmediately !== undefined) out.injectImmediately = !!details.injectImmediately;
      return [out];
    };
    if (mv === 3 || (manifest.permissions || []).includes('scripting')) {
      root.scripting = guarded('scripting', {
        executeScript: native('scripting', 'executeScript', injection),
        insertCSS: native('scripting', 'insertCSS', injection),
        removeCSS: native('scripting', 'removeCSS', injection),
        ExecutionWorld: { ISOLATED: 'ISOLATED', MAIN: 'MAIN' },
      });
    }

    // --- windows ---
    const windowEvents = {};
    for (const name of ['onCreated', 'onRemoved', 'onFocusChanged', 'onBoundsChanged']) {
      windowEvents[name] = new Event();
      events['windows.' + name] = windowEvents[name];
    }
    const getInfo = (info) => [clone(info) || {}];
    root.windows = guarded('windows', Object.assign({
      WINDOW_ID_NONE: -1,
      WINDOW_ID_CURRENT: -2,
      get: native('windows', 'get', (windowId, info) => [windowId, clone(info) || {}]),
      getAll: native('windows', 'getAll', getInfo),
      getCurrent: native('windows', 'getCurrent', getInfo),
      getLastFocused: native('windows', 'getLastFocused', getInfo),
    }, windowEvents));

    // --- permissions ---
    const permissionSet = (p) => {
      p = p || {};
      return [{ permissions: clone(p.permissions) || [], origins: clone(p.origins) || [] }];
    };
    const permissionEvents = { onAdded: new Event(), onRemoved: new Event() };
    events['permissions.onAdded'] = permissionEvents.onAdded;
    events['permissions.onRemoved'] = permissionEvents.onRemoved;
    root.permissions = guarded('permissions', Object.assign({
      contains: native('permissions', 'contains', permissionSet),
      getAll: native('permissions', 'getAll', () => []),
      request: native('permissions', 'request', permissionSet),
    }, permissionEvents));

    // --- notifications ---
    const notificationEvents = {
      onClicked: new Event(), onClosed: new Event(), onButtonClicked: new Event(), onShowSettings: new Event(),
    };
    for (const name of ObjectKeys(notificationEvents)) events['notifications.' + name] = notificationEvents[name];
    root.notifications = guarded('notifications', Object.assign({
      create: native('notifications', 'create', (...args) => {
        if (typeof args[0] !== 'string') args.unshift('');
        return [args[0], clone(args[1]) || {}];
      }),
      clear: native('notifications', 'clear', (id) => [String(id)]),
      getAll: native('notifications', 'getAll', () => []),
    }, notificationEvents));

    // --- action (browserAction in manifest version 2): kept, no toolbar shows it ---
    const actionName = mv === 3 ? 'action' : 'browserAction';
    const details = (d) => [clone(d) || {}];
    const action = guarded(actionName, {
      setBadgeText: native('action', 'setBadgeText', details),
      getBadgeText: native('action', 'getBadgeText', details),
      setTitle: native('action', 'setTitle', details),
      getTitle: native('action', 'getTitle', details),
      setBadgeBackgroundColor: native('action', 'setBadgeBackgroundColor', details),
      getBadgeBackgroundColor: native('action', 'getBadgeBackgroundColor', details),
      setBadgeTextColor: native('action', 'setBadgeTextColor', details),
      getBadgeTextColor: native('action', 'getBadgeTextColor', details),
      setIcon: native('action', 'setIcon', (d) => [{ tabId: d && d.tabId }]),
      setPopup: native('action', 'setPopup', details),
      getPopup: native('action', 'getPopup', details),
      enable: native('action', 'enable', (tabId) => [tabId === undefined ? null : tabId]),
      disable: native('action', 'disable', (tabId) => [tabId === undefined ? null : tabId]),
      isEnabled: native('action', 'isEnabled', (tabId) => [tabId === undefined ? null : tabId]),
      onClicked: new Event(),
    });
    root[actionName] = action;
    events['action.onClicked'] = action.onClicked;

    // Namespaces the manifest asks for that this engine has not: present, so the extension can
    // tell them apart from a typo, but every call says what is missing.
    const known = new Set(['alarms', 'bookmarks', 'browsingData', 'commands', 'contentSettings', 'contextMenus',
      'cookies', 'debugger', 'declarativeContent', 'declarativeNetRequest', 'downloads', 'history', 'identity',
      'idle', 'management', 'menus', 'offscreen', 'pageCapture', 'power', 'privacy', 'proxy', 'search',
      'sessions', 'sidePanel', 'tabGroups', 'topSites', 'tts', 'webNavigation', 'webRequest']);
    for (const permission of manifest.permissions || []) {
      if (typeof permission === 'string' && known.has(permission) && !(permission in root))
        root[permission] = guarded(permission, {});
    }
  }

  // Namespaces kept in files of their own, evaluated with this one: each adds itself to root.
  const parts = globalThis.__vanuExtParts;
  if (parts) {
    const kit = {
      root, isContent, mv, manifest, permissions: new Set(manifest.permissions || []), call, native, answer,
      popCallback, rejected, guarded, clone, Event, events, resolveUrl,
      setBrowserNames(fn) {
        browserNames = fn;
      },
      event(name) {
        const event = new Event();
        events[name] = event;
        return event;
      },
    };
    // The argument checks go last: they wrap what the others made.
    const names = ObjectKeys(parts).filter((name) => name !== 'signatures');
    if (parts.signatures) names.push('signatures');
    for (const name of names) {
      try {
        parts[name](kit);
      } catch (e) {
        console.error(e);
      }
    }
  }

  const browser = Object.freeze(root);
  Object.defineProperty(globalThis, '__vanuExtApi', { value: true, enumerable: false });
  for (const name of ['browser', 'chrome']) {
    const existing = globalThis[name];
    if (name === 'chrome' && existing && typeof existing === 'object' && !Object.isFrozen(existing)) {
      // A page that already has a `chrome` object keeps its other members.
      for (const key of ObjectKeys(browser)) existing[key] = browser[key];
      continue;
    }
    try {
      Object.defineProperty(globalThis, name, { value: browser, writable: true, configurable: true });
    } catch (e) {
      console.error(e);
    }
  }
});
