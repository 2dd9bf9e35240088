// Element fullscreen on top of the window's own full screen: a player's fullscreen button lays its
// element over the whole page and the window goes full screen through the native window object.
// Where the engine's own element fullscreen is the better one (a Mac web view), the script stands
// down. Elsewhere it replaces the engine's API, so that the page, the window and the window
// manager agree on one state: leaving full screen through the window manager or the menu ends
// the page's fullscreen too.
(function () {
  "use strict";

  if (window.__VANU_FULLSCREEN_POLYFILL__) return;
  const platform = String(navigator.platform || "");
  if (/^Mac/.test(platform) && (document.fullscreenEnabled === true || document.webkitFullscreenEnabled === true)) {
    return;
  }
  window.__VANU_FULLSCREEN_POLYFILL__ = true;

  const STYLE_ID = "vanu-fullscreen-style";
  const ACTIVE_CLASS = "vanu-fullscreen-active";
  const ELEMENT_CLASS = "vanu-fullscreen-element";
  const MONITOR_MS = 500;
  const RETRY_MS = 100;
  const SAVED_PROPERTIES = [
    "position", "top", "left", "width", "height", "max-width", "max-height", "margin", "padding", "z-index",
    "background", "object-fit",
  ];
  const CSS_TEXT = `
body.${ACTIVE_CLASS} { overflow: hidden !important; }
.${ELEMENT_CLASS} { position: fixed !important; top: 0 !important; left: 0 !important; width: 100vw !important;
  height: 100vh !important; max-width: 100vw !important; max-height: 100vh !important; margin: 0 !important;
  padding: 0 !important; z-index: 2147483647 !important; background: #000 !important;
  object-fit: contain !important; }
.${ELEMENT_CLASS}:not(html):not(body) video { width: 100% !important; height: 100% !important;
  object-fit: contain !important; }`;

  // The element in fullscreen and what it takes to put it back.
  let current = null;
  let saved = null;
  let monitor = 0;
  // Whether the window has been seen in full screen, or has changed size, since entry: the window
  // manager applies the request a moment later (or, without one, never), and a "no" before it has
  // done anything is not the user leaving. (It may also have come and gone between two looks: the
  // view then has been resized.)
  let seenFullscreen = false;

  function nativeWindow() {
    const native = window.__VANU_NATIVE__;
    return native && native.window ? native.window.getCurrentWindow() : null;
  }

  function fire(element) {
    for (const type of ["fullscreenchange", "webkitfullscreenchange"]) {
      // Bubbling from the element, the document hears it once; an element no longer in the
      // document still tells the document.
      const connected = element && element.isConnected;
      if (element) element.dispatchEvent(new Event(type, { bubbles: true }));
      if (!connected) document.dispatchEvent(new Event(type, { bubbles: true }));
    }
  }

  function addStyle() {
    if (document.getElementById(STYLE_ID)) return;
    if (typeof window.__VANU_INJECT_STYLE__ === "function") {
      window.__VANU_INJECT_STYLE__(CSS_TEXT, STYLE_ID);
      return;
    }
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = CSS_TEXT;
    document.head.appendChild(style);
  }

  function rememberPlace(element) {
    const inline = SAVED_PROPERTIES.map((name) => [
      name, element.style.getPropertyValue(name), element.style.getPropertyPriority(name),
    ]);
    const body = document.body;
    const keepsPlace = element === document.documentElement || element === body || element.parentNode === body;
    return {
      element,
      inline,
      attribute: element.getAttribute("style"),
      parent: keepsPlace ? null : element.parentNode,
      nextSibling: keepsPlace ? null : element.nextSibling,
    };
  }

  // Puts back the inline values the page changed meanwhile. When that brings the declarations
  // back to what they were, the attribute gets its old text too (setting a value moves it to the
  // end of the declarations).
  function restoreInline(element, inline, attribute) {
    for (const [name, value, priority] of inline) {
      if (element.style.getPropertyValue(name) === value && element.style.getPropertyPriority(name) === priority) {
        continue;
      }
      if (value) {
        element.style.setProperty(name, value, priority);
      } else {
        element.style.removeProperty(name);
      }
    }
    if (element.getAttribute("style") === attribute) return;
    const probe = document.createElement("div");
    if (attribute !== null) probe.setAttribute("style", attribute);
    if (probe.style.cssText !== element.style.cssText) return;
    if (attribute === null) {
      element.removeAttribute("style");
    } else {
      element.setAttribute("style", attribute);
    }
  }

  function restorePlace(place) {
    const { element, parent, nextSibling } = place;
    if (!parent) return;
    if (nextSibling && nextSibling.parentNode === parent) {
      parent.insertBefore(element, nextSibling);
    } else if (parent.isConnected) {
      parent.appendChild(element);
    }
  }

  function stopMonitor() {
    if (monitor) clearInterval(monitor);
    monitor = 0;
  }

  function checkNativeState() {
    const appWindow = nativeWindow();
    if (!current || !appWindow) return;
    appWindow.isFullscreen().then((fullscreen) => {
      if (fullscreen) {
        seenFullscreen = true;
      } else if (seenFullscreen && current) {
        exit().catch(() => {});
      }
    }, () => {});
  }

  // Takes the page out of fullscreen without asking the window.
  function undoPage() {
    const element = current;
    stopMonitor();
    element.classList.remove(ELEMENT_CLASS);
    if (document.body) document.body.classList.remove(ACTIVE_CLASS);
    restoreInline(element, saved.inline, saved.attribute);
    restorePlace(saved);
    current = null;
    saved = null;
    seenFullscreen = false;
    return element;
  }

  function enter(element) {
    const appWindow = nativeWindow();
    if (!appWindow) return Promise.reject(new TypeError("Fullscreen is not available"));
    if (!(element instanceof Element)) return Promise.reject(new TypeError("Not an element"));
    if (element === current) return Promise.resolve();
    return appWindow.setFullscreen(true).then(() => {
      // One element at a time: a second request hands the fullscreen over.
      if (current) undoPage();
      current = element;
      saved = rememberPlace(element);
      seenFullscreen = false;
      addStyle();
      element.classList.add(ELEMENT_CLASS);
      const body = document.body;
      if (body) {
        body.classList.add(ACTIVE_CLASS);
        if (saved.parent) body.appendChild(element);
      }
      stopMonitor();
      monitor = setInterval(checkNativeState, MONITOR_MS);
      fire(element);
    });
  }

  function exit() {
    if (!current) return Promise.resolve();
    const element = undoPage();
    const appWindow = nativeWindow();
    if (!appWindow) return Promise.reject(new TypeError("Fullscreen is not available"));
    return appWindow.setFullscreen(false).then(() => fire(element));
  }

  function defineGetter(target, name, get) {
    Object.defineProperty(target, name, { get, configurable: true, enumerable: true });
  }

  function defineMethod(target, name, value) {
    Object.defineProperty(target, name, { value, writable: true, configurable: true, enumerable: false });
  }

  function installInterface() {
    for (const name of ["fullscreenEnabled", "webkitFullscreenEnabled"]) defineGetter(document, name, () => true);
    for (const name of ["fullscreenElement", "webkitFullscreenElement", "webkitCurrentFullScreenElement"]) {
      defineGetter(document, name, () => current);
    }
    const request = function () {
      return enter(this);
    };
    for (const name of ["requestFullscreen", "webkitRequestFullscreen", "webkitRequestFullScreen"]) {
      defineMethod(Element.prototype, name, request);
    }
    for (const name of ["exitFullscreen", "webkitExitFullscreen", "webkitCancelFullScreen"]) {
      defineMethod(document, name, () => exit());
    }
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && current) exit().catch(() => {});
    }, true);
    // Leaving full screen resizes the view: look at once rather than at the next tick.
    window.addEventListener("resize", () => {
      if (!current) return;
      seenFullscreen = true;
      checkNativeState();
    });
  }

  // The interface goes in as soon as the native handle is there (at once, after the handle's own
  // script), so the page's first scripts already see it and never start the engine's own; the
  // style follows when the document has a head.
  function install() {
    if (!window.__VANU_NATIVE__) {
      setTimeout(install, RETRY_MS);
      return;
    }
    installInterface();
    const styleWhenReady = () => {
      if (document.head) {
        addStyle();
      } else {
        setTimeout(styleWhenReady, RETRY_MS);
      }
    };
    styleWhenReady();
  }

  install();
})();
