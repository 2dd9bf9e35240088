  // ---------------------------------------------------------------------------------------------
  // 2. Navigation, zoom, paste and keyboard shortcuts
  // ---------------------------------------------------------------------------------------------

  const ZOOM_STORAGE_KEY = "htmlZoom";
  const ZOOM_STEP = 10;
  const ZOOM_MIN = 30;
  const ZOOM_MAX = 200;
  const PASTE_AS_PLAIN_TEXT_MS = 100;
  const CLIPBOARD_PASTE_FALLBACK_TTL_MS = 5000;
  const WINDOW_CLOSE_DELAY_MS = 150;
  const DRAG_THRESHOLD_PX = 4;

  let pasteAsPlainTextPending = false;
  let armedPaste = null;  // { element, at }

  function packagedHomeUrl() {
    const config = readConfig();
    const url = typeof config.url === "string" ? config.url : "";
    if (config.url_type !== "local") return url;
    const origin = isWindowsPlatform() ? APP_LOCAL_ORIGIN_WINDOWS : APP_LOCAL_ORIGIN;
    return origin + "/" + url;
  }

  function fallbackNavigate(action) {
    if (action === "reload") {
      window.location.reload();
    } else if (action === "back") {
      window.history.back();
    } else if (action === "forward") {
      window.history.forward();
    } else if (action === "home") {
      const home = packagedHomeUrl();
      if (home) window.location.href = home;
    }
  }

  function nativeNavigate(action) {
    if (!nativeHandle()) {
      fallbackNavigate(action);
      return;
    }
    invokeNative("webview_navigate", { action }).catch(() => fallbackNavigate(action));
  }

  function normalizeZoomPercent(zoom) {
    const value = parseFloat(zoom);
    return Number.isFinite(value) ? value : 100;
  }

  function readStoredZoom() {
    try {
      return window.localStorage.getItem(ZOOM_STORAGE_KEY);
    } catch (error) {
      return null;
    }
  }

  function setZoom(zoom) {
    const percent = normalizeZoomPercent(zoom);
    invokeNative("set_zoom", { percent }).catch(() => {});
    try {
      window.localStorage.setItem(ZOOM_STORAGE_KEY, percent + "%");
    } catch (error) {
      // No storage for this origin (opaque or sandboxed): the zoom holds for this page only.
    }
  }

  function currentZoom() {
    const stored = readStoredZoom();
    return normalizeZoomPercent(stored === null ? "100%" : stored);
  }

  function zoomIn() {
    setZoom(Math.min(currentZoom() + ZOOM_STEP, ZOOM_MAX));
  }

  function zoomOut() {
    setZoom(Math.max(currentZoom() - ZOOM_STEP, ZOOM_MIN));
  }

  function setDefaultZoom() {
    const stored = readStoredZoom();
    if (stored !== null) {
      setZoom(stored);
      return;
    }
    const configured = readConfig().zoom;
    if (typeof configured === "number" && Number.isFinite(configured) &&
        configured !== 0 && configured !== 100) {
      setZoom(configured + "%");
    }
  }

  function triggerPasteAsPlainText() {
    pasteAsPlainTextPending = true;
    try {
      document.execCommand("paste");
    } catch (error) {
      // The engine may refuse a paste from script; the flag simply lapses.
    }
    setTimeout(() => {
      pasteAsPlainTextPending = false;
    }, PASTE_AS_PLAIN_TEXT_MS);
  }

  // Elsewhere a hidden title bar leaves only floating window buttons: the page's strip is then the
  // only place to move the window from, as it is on macOS.
  function hasImmersiveHeader(config) {
    const settings = config && typeof config === "object" ? config : readConfig();
    if (isMacPlatform()) return settings.hide_title_bar === true;
    return settings.hide_window_decorations === true || settings.hide_title_bar === true;
  }

  async function toggleNativeFullscreen(appWindow) {
    try {
      const fullscreen = await appWindow.isFullscreen();
      if (document.fullscreenElement && typeof document.exitFullscreen === "function") {
        await document.exitFullscreen();
        return;
      }
      await appWindow.setFullscreen(!fullscreen);
    } catch (error) {
      console.error("[Vanu] Failed to toggle native fullscreen:", error);
    }
  }

  function copyWithTextarea(text) {
    const area = document.createElement("textarea");
    area.value = text;
    area.readOnly = true;
    Object.assign(area.style, { position: "fixed", top: "0", left: "0", opacity: "0" });
    (document.body || document.documentElement).appendChild(area);
    area.select();
    try {
      document.execCommand("copy");
    } catch (error) {
      // Nothing more to try.
    }
    area.remove();
  }

  function copyPageAddress() {
    const text = window.location.href;
    const clipboard = nativeNavigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== "function") {
      copyWithTextarea(text);
      return;
    }
    clipboard.writeText(text).catch(() => copyWithTextarea(text));
  }

  function scrollToTop() {
    window.scrollTo(0, 0);
  }

  function scrollToBottom() {
    window.scrollTo(0, document.body ? document.body.scrollHeight : 0);
  }

  function createShortcutHandlers(appWindow) {
    const shortcuts = {
      "[": () => nativeNavigate("back"),
      "]": () => nativeNavigate("forward"),
      "-": zoomOut,
      "=": zoomIn,
      "+": zoomIn,
      "0": () => setZoom("100%"),
      "r": () => nativeNavigate("reload"),
      "ArrowUp": scrollToTop,
      "ArrowDown": scrollToBottom,
    };
    const windowShortcuts = {
      w: () => appWindow.close().catch(() => {}),
      q: () => invokeNative("quit_app", {}).catch(() => {}),
      l: copyPageAddress,
    };
    const shiftShortcuts = {
      h: () => nativeNavigate("home"),
    };
    const altShortcuts = {
      ArrowLeft: () => nativeNavigate("back"),
      ArrowRight: () => nativeNavigate("forward"),
    };

    function handleWindowFullscreenShortcut(event) {
      if (!event.isTrusted || event.repeat || event.key !== "F11" || !isNonMacDesktop()) return;
      stopEvent(event);
      toggleNativeFullscreen(appWindow);
    }

    // Runs on the window in the bubble phase, after the page's own handlers: a key the page has
    // already handled (an editor's Ctrl+[ for outdent, say) stays with the page.
    function handleWebShortcut(event) {
      if (event.defaultPrevented || event.repeat) return;
      if (!isNonMacDesktop()) {
        if (event.metaKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
          event.preventDefault();
          shortcuts[event.key]();
        }
        return;
      }
      if (!event.ctrlKey || !Object.prototype.hasOwnProperty.call(shortcuts, event.key)) return;
      // In a text field Ctrl+Up/Down move the caret by paragraph; leave them to the field.
      if ((event.key === "ArrowUp" || event.key === "ArrowDown") &&
          isEditableElement(document.activeElement)) {
        return;
      }
      event.preventDefault();
      shortcuts[event.key]();
    }

    function handleWindowShortcut(event) {
      if (!isNonMacDesktop() || event.defaultPrevented || event.repeat) return;
      const key = typeof event.key === "string" ? event.key : "";
      const lower = key.toLowerCase();
      const ctrl = event.ctrlKey;
      const shift = event.shiftKey;
      const alt = event.altKey;
      const meta = event.metaKey;
      let action = null;
      if (ctrl && !shift && !alt && !meta) {
        action = Object.prototype.hasOwnProperty.call(windowShortcuts, lower) ? windowShortcuts[lower] : null;
      } else if (ctrl && shift && !alt && !meta) {
        // Home means nothing in a popup opened by the page.
        if (!readConfig().page_popup && Object.prototype.hasOwnProperty.call(shiftShortcuts, lower)) {
          action = shiftShortcuts[lower];
        }
      } else if (alt && !ctrl && !shift && !meta) {
        action = Object.prototype.hasOwnProperty.call(altShortcuts, key) ? altShortcuts[key] : null;
      }
      if (!action) return;
      event.preventDefault();
      action();
    }

    return { handleWindowFullscreenShortcut, handleWebShortcut, handleWindowShortcut };
  }

  function onlyCtrl(event) {
    return event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey;
  }

  function selectAllOf(element) {
    if (typeof element.select === "function") {
      element.select();
      return;
    }
    const selection = window.getSelection();
    if (!selection) return;
    const range = document.createRange();
    range.selectNodeContents(element);
    selection.removeAllRanges();
    selection.addRange(range);
  }

  // Repairs for engines whose editing keys do not reach the page's editors.
  function handleClipboardShortcut(event) {
    if (!event.isTrusted || !isNonMacDesktop() || !onlyCtrl(event)) return;
    const key = typeof event.key === "string" ? event.key.toLowerCase() : "";
    const focused = document.activeElement;
    if (key === "c") {
      const selection = window.getSelection();
      if (isEditableElement(focused) || (selection && selection.toString() !== "")) {
        document.execCommand("copy");
        event.preventDefault();
      }
    } else if (key === "x") {
      if (isEditableElement(focused)) {
        document.execCommand("cut");
        event.preventDefault();
      }
    } else if (key === "v") {
      if (!acceptsPaste(focused)) return;
      // The engine's own paste keeps images and rich text; this only stands by in case no
      // paste event comes.
      if (event.repeat) {
        if (armedPaste && armedPaste.element === focused) armedPaste.at = Date.now();
        return;
      }
      armedPaste = { element: focused, at: Date.now() };
    } else if (key === "a") {
      if (isEditableElement(focused)) {
        selectAllOf(focused);
        event.preventDefault();
      }
    }
  }

  function insertIntoField(element, text) {
    if (document.execCommand("insertText", false, text)) return;
    if (!isTextInput(element) && !(element instanceof HTMLTextAreaElement)) return;
    const value = element.value;
    let start = value.length;
    let end = value.length;
    try {
      if (typeof element.selectionStart === "number") {
        start = element.selectionStart;
        end = element.selectionEnd;
      }
    } catch (error) {
      // Input types without a selection: append.
    }
    element.value = value.slice(0, start) + text + value.slice(end);
    const caret = start + text.length;
    try {
      element.setSelectionRange(caret, caret);
    } catch (error) {
      // Same as above.
    }
    element.dispatchEvent(new Event("input", { bubbles: true }));
  }

  function handleClipboardPasteFallback(event) {
    if (!event.isTrusted || typeof event.key !== "string" || event.key.toLowerCase() !== "v") return;
    const armed = armedPaste;
    armedPaste = null;
    if (!armed) return;
    const element = armed.element;
    if (document.activeElement !== element) return;
    if (Date.now() - armed.at > CLIPBOARD_PASTE_FALLBACK_TTL_MS) return;
    if (!acceptsPaste(element)) return;
    const clipboard = nativeNavigator.clipboard;
    if (!clipboard || typeof clipboard.readText !== "function") return;
    clipboard.readText().then((text) => {
      if (text) insertIntoField(element, text);
    }).catch(() => {});
  }

  function handlePaste(event) {
    // The engine's paste works: the fallback must not paste a second time.
    armedPaste = null;
    if (!pasteAsPlainTextPending) return;
    stopEvent(event);
    const text = event.clipboardData ? event.clipboardData.getData("text/plain") : "";
    if (text) document.execCommand("insertText", false, text);
  }

  // The Enter that confirms an input-method candidate is not a submit.
  function handleCompositionEnter(event) {
    if ((event.key === "Enter" && event.keyCode === 229) || event.key === "Process") {
      event.stopPropagation();
    }
  }

  function installDeferredClose() {
    if (!isMacPlatform() || window.top !== window) return;
    const engineClose = window.close;
    let closing = false;
    window.close = function () {
      if (closing) return;
      closing = true;
      setTimeout(() => engineClose.call(window), WINDOW_CLOSE_DELAY_MS);
    };
  }

  function installDragStrip(appWindow) {
    if (!hasImmersiveHeader() || !document.body) return;
    let strip = document.getElementById("vanu-top-dom");
    if (!strip) {
      strip = document.createElement("div");
      strip.id = "vanu-top-dom";
      document.body.appendChild(strip);
    }
    const startDragging = () => appWindow.startDragging().catch(() => {});
    // Standing in for a hidden title bar outside macOS, the strip does what a title bar does: the
    // move starts once the pressed pointer has moved a little (so a double click reaches the
    // page) and a double click maximises.
    const asTitleBar = !isMacPlatform() && readConfig().hide_title_bar === true;
    let pressedAt = null;
    strip.addEventListener("touchstart", startDragging);
    strip.addEventListener("mousedown", (event) => {
      if (event.buttons !== 1 || event.detail === 2) return;
      event.preventDefault();
      if (asTitleBar) {
        pressedAt = { x: event.screenX, y: event.screenY };
      } else {
        startDragging();
      }
    });
    if (asTitleBar) {
      window.addEventListener("mousemove", (event) => {
        if (!pressedAt) return;
        const moved = Math.abs(event.screenX - pressedAt.x) + Math.abs(event.screenY - pressedAt.y);
        if (event.buttons !== 1) {
          pressedAt = null;
        } else if (moved >= DRAG_THRESHOLD_PX) {
          pressedAt = null;
          startDragging();
        }
      }, true);
      window.addEventListener("mouseup", () => {
        pressedAt = null;
      }, true);
    }
    strip.addEventListener("dblclick", () => {
      if (asTitleBar) {
        appWindow.toggleMaximize().catch(() => {});
      } else {
        toggleNativeFullscreen(appWindow);
      }
    });
  }

  function installShortcutsAndClipboard(appWindow) {
    if (readConfig().disabled_web_shortcuts !== true) {
      const handlers = createShortcutHandlers(appWindow);
      document.addEventListener("keydown", handlers.handleWindowFullscreenShortcut, true);
      window.addEventListener("keydown", handlers.handleWebShortcut);
      window.addEventListener("keydown", handlers.handleWindowShortcut);
    }
    document.addEventListener("keydown", handleClipboardShortcut, true);
    document.addEventListener("keyup", handleClipboardPasteFallback, true);
    document.addEventListener("paste", handlePaste, true);
    document.addEventListener("keydown", handleCompositionEnter, true);
  }
