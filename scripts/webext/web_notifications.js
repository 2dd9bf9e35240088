// The web `Notification` of extension pages. WebKit keeps this scheme's permission at "default"
// whatever it is told, so its own never shows anything here: this one, with the web API's shape,
// goes the way chrome.notifications goes, and hears its clicks and closes back.
(function () {
  'use strict';
  // Only frames of the extension itself (the bridge opens nowhere else).
  const own = Object.getOwnPropertyDescriptor(globalThis, '__vanuExt');
  if (!own || !own.get) return;
  const bridge = () => own.get.call(globalThis);
  let allowed;
  const permitted = () => {
    if (allowed === undefined) {
      const ext = bridge();
      const listed = (ext && ext.manifest && ext.manifest.permissions) || [];
      allowed = ext !== undefined && ext.kind !== 'content' && listed.includes('notifications');
    }
    return allowed;
  };
  // As browsers: "default" without the permission until asked, "denied" once asked.
  let asked = false;
  const permission = () => (permitted() ? 'granted' : asked ? 'denied' : 'default');

  const live = new Map();  // id -> [notification, fire]
  // The engine tells the view's top document; it hands on what is not its own to the frames below
  // it that are of this extension too.
  const hand = (id, type) => {
    const entry = live.get(id);
    if (entry) {
      if (type === 'close') live.delete(id);
      entry[1](type);
      return true;
    }
    for (let i = 0; i < globalThis.frames.length; i++) {
      try {
        const below = globalThis.frames[i].__vanuWebNotifications;
        if (below && below.hand(id, type)) return true;
      } catch (e) {
        // another origin's frame
      }
    }
    return false;
  };
  let listening = false;
  const listen = () => {
    if (listening) return;
    listening = true;
    bridge().addListener((name, args) => {
      if (name === 'notifications.webEvent' && Array.isArray(args)) hand(args[0], args[1]);
      return undefined;
    });
  };
  Object.defineProperty(globalThis, '__vanuWebNotifications', { value: Object.freeze({ hand, listen }) });
  const listenAtTop = () => {
    try {
      const top = globalThis.top.__vanuWebNotifications;
      if (top) return top.listen();
    } catch (e) {
      // a top document of another origin: only this one hears
    }
    return listen();
  };
  const randomId = () => {
    const bytes = new Uint8Array(16);
    globalThis.crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  };
  const text = (value, fallback) => (value === undefined ? fallback : String(value));
  const address = (value) => {
    if (value === undefined || value === '') return '';
    try {
      return new URL(String(value), location.href).href;
    } catch (e) {
      return '';
    }
  };
  const copy = (value) => (value === undefined ? null : structuredClone(value));

  class Notification extends EventTarget {
    #id = randomId();
    #fields;
    #handlers = { click: null, show: null, error: null, close: null };
    #hooked = new Set();

    constructor(title, options = {}) {
      if (arguments.length < 1)
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      super();
      const o = options === null ? {} : options;
      this.#fields = Object.freeze({
        title: String(title), body: text(o.body, ''), tag: text(o.tag, ''), icon: address(o.icon),
        badge: address(o.badge), image: address(o.image), dir: text(o.dir, 'auto'), lang: text(o.lang, ''),
        silent: !!o.silent, requireInteraction: !!o.requireInteraction, renotify: !!o.renotify,
        timestamp: o.timestamp === undefined ? Date.now() : Number(o.timestamp), data: copy(o.data),
      });
      const id = this.#id;
      const fire = (type) => this.dispatchEvent(new Event(type, { cancelable: type === 'click' }));
      const ext = permitted() ? bridge() : undefined;
      if (!ext) {
        setTimeout(() => fire('error'), 0);
        return;
      }
      // A newer one of the same tag replaces this page's older one without a close, as browsers do.
      if (this.#fields.tag !== '') {
        for (const [other, [notification]] of live)
          if (notification.tag === this.#fields.tag) live.delete(other);
      }
      live.set(id, [this, fire]);
      listenAtTop();
      const f = this.#fields;
      ext.call('notifications', 'showWeb', [id, { title: f.title, message: f.body, tag: f.tag, iconUrl: f.icon,
        requireInteraction: f.requireInteraction }]).then(
        () => { if (live.has(id)) fire('show'); },
        () => { if (live.delete(id)) fire('error'); });
    }

    // An on<type> handler takes its place among the listeners when it is first set, as in the DOM.
    #handle(type, fn) {
      this.#handlers[type] = typeof fn === 'function' ? fn : null;
      if (this.#hooked.has(type)) return;
      this.#hooked.add(type);
      this.addEventListener(type, (event) => {
        const handler = this.#handlers[type];
        if (handler && handler.call(this, event) === false) event.preventDefault();
      });
    }

    close() {
      const entry = live.get(this.#id);
      if (!entry) return;
      live.delete(this.#id);
      const done = () => entry[1]('close');
      bridge().call('notifications', 'closeWeb', [this.#id]).then(done, done);
    }

    static get permission() { return permission(); }
    static requestPermission(callback) {
      asked = true;
      const answer = Promise.resolve(permission());
      if (typeof callback === 'function') answer.then((p) => callback(p));
      return answer;
    }

    get title() { return this.#fields.title; }
    get body() { return this.#fields.body; }
    get tag() { return this.#fields.tag; }
    get icon() { return this.#fields.icon; }
    get badge() { return this.#fields.badge; }
    get image() { return this.#fields.image; }
    get dir() { return this.#fields.dir; }
    get lang() { return this.#fields.lang; }
    get silent() { return this.#fields.silent; }
    get requireInteraction() { return this.#fields.requireInteraction; }
    get renotify() { return this.#fields.renotify; }
    get timestamp() { return this.#fields.timestamp; }
    get data() { return this.#fields.data; }

    get onclick() { return this.#handlers.click; }
    set onclick(fn) { this.#handle('click', fn); }
    get onshow() { return this.#handlers.show; }
    set onshow(fn) { this.#handle('show', fn); }
    get onerror() { return this.#handlers.error; }
    set onerror(fn) { this.#handle('error', fn); }
    get onclose() { return this.#handlers.close; }
    set onclose(fn) { this.#handle('close', fn); }

    get [Symbol.toStringTag]() { return 'Notification'; }
  }

  Object.defineProperty(globalThis, 'Notification', {
    value: Notification, writable: true, configurable: true, enumerable: false,
  });
})();
