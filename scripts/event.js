// The main event script, run at document start in the top frame after the native handle and the
// style injector. It is built in sections that share this one closure:
//   1. shared helpers: configuration, platform, native handle;
//   2. navigation, zoom, paste and keyboard shortcuts;
//   3. downloads and the context menu;
//   4. link and popup routing, sub-frame links;
//   5. notifications and the badge (it installs Notification, __vanuNotificationClick and
//      navigator.setAppBadge / clearAppBadge);
//   6. installation: what runs at document start and what at DOMContentLoaded.
// Only the functions native code or later scripts call by name are put on `window` (zoomIn,
// zoomOut, setZoom, triggerPasteAsPlainText, hasImmersiveHeader); everything else stays inside,
// so a page's own top-level let/const of the same names loads and cannot break us.
(function () {
  "use strict";

  const GUARD = Symbol.for("vanu.script.event");
  if (window[GUARD]) return;
  Object.defineProperty(window, GUARD, { value: true });

  // ---------------------------------------------------------------------------------------------
  // 1. Shared helpers
  // ---------------------------------------------------------------------------------------------

  // Taken before any page script runs, so a page that replaces these globals later cannot steer
  // where links go.
  const NativeURL = URL;
  const nativeNavigator = navigator;
  const nativeWindowOpen = window.open;
  const normalizePopupUrl = window.normalizePopupUrl;
  const requestsPopupWindow = window.requestsPopupWindow;
  const opensSignInPopups = window.opensSignInPopups;
  const createInternalUrlMatcher = window.createInternalUrlMatcher;
  const handleProtocolLinkClick = window.handleProtocolLinkClick;
  const isAuthLink = window.isAuthLink;
  const isAuthPopup = window.isAuthPopup;

  // The shell's own origin for app-local pages, and the form it takes on Windows.
  const APP_LOCAL_ORIGIN = "vanu-app://localhost";
  const APP_LOCAL_ORIGIN_WINDOWS = "http://vanu-app.localhost";

  function readConfig() {
    const config = window.vanuConfig;
    return config && typeof config === "object" ? config : {};
  }

  function nativeHandle() {
    return window.__VANU_NATIVE__ || null;
  }

  function invokeNative(command, args) {
    const native = nativeHandle();
    if (!native) return Promise.reject(new Error("[Vanu] native bridge unavailable"));
    return native.core.invoke(command, args);
  }

  function getDesktopPlatform() {
    const hint = nativeNavigator.userAgentData && nativeNavigator.userAgentData.platform;
    return String(hint || nativeNavigator.platform || nativeNavigator.userAgent || "");
  }

  function isMacPlatform() {
    return /mac/i.test(getDesktopPlatform());
  }

  function isWindowsPlatform() {
    return !isMacPlatform() && /win/i.test(getDesktopPlatform());
  }

  function isNonMacDesktop() {
    return !isMacPlatform() && /win|linux/i.test(getDesktopPlatform());
  }

  function stopEvent(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  const NON_TEXT_INPUT_TYPES = [
    "button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit",
  ];

  function isTextInput(element) {
    return element instanceof HTMLInputElement &&
      !NON_TEXT_INPUT_TYPES.includes((element.type || "text").toLowerCase());
  }

  function isEditableElement(element) {
    if (!element) return false;
    return isTextInput(element) || element instanceof HTMLTextAreaElement ||
      element.isContentEditable === true;
  }

  function acceptsPaste(element) {
    if (!element) return false;
    if (isTextInput(element) || element instanceof HTMLTextAreaElement) {
      return !element.disabled && !element.readOnly;
    }
    return element.isContentEditable === true;
  }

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

  function hasImmersiveHeader(config) {
    const settings = config && typeof config === "object" ? config : readConfig();
    if (isMacPlatform()) return settings.hide_title_bar === true;
    return settings.hide_window_decorations === true;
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
    strip.addEventListener("touchstart", startDragging);
    strip.addEventListener("mousedown", (event) => {
      if (event.buttons !== 1 || event.detail === 2) return;
      event.preventDefault();
      startDragging();
    });
    strip.addEventListener("dblclick", () => toggleNativeFullscreen(appWindow));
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

  // ---------------------------------------------------------------------------------------------
  // 3. Downloads and the context menu
  // ---------------------------------------------------------------------------------------------
  // Which links are files to save, handing them to the native download_file command (or to the
  // engine's own download), their file names, the failure notice, and the context menu shown for
  // images, videos and links in place of the engine's.

  const DOWNLOADABLE_FILE_EXTENSIONS = {
    documents: ["pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "odt", "ods", "odp",
      "pages", "numbers", "key", "epub", "mobi"],
    archives: ["zip", "rar", "7z", "tar", "gz", "gzip", "bz2", "xz", "lzma", "deb", "rpm", "pkg", "msi",
      "exe", "dmg", "apk", "ipa"],
    data: ["csv", "sql", "db", "sqlite"],
    scripts: ["sh", "bat", "ps1"],
    fonts: ["ttf", "otf", "woff", "woff2", "eot"],
    design: ["ai", "psd", "sketch", "fig", "xd"],
    system: ["iso", "img", "bin", "torrent", "jar", "war", "indd", "fla", "swf", "raw"],
  };
  // Web formats (json, xml, js, css, html) are left out on purpose: such links navigate.
  const ALL_DOWNLOADABLE_EXTENSIONS = new Set(Object.values(DOWNLOADABLE_FILE_EXTENSIONS).flat());
  const PREVIEWABLE_MEDIA_EXTENSIONS = new Set([
    "png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "tiff", "tif", "avif", "heic", "heif",
    "mp4", "webm", "mov", "m4v", "mkv", "avi", "ogv", "mp3", "wav", "ogg", "flac", "aac", "m4a",
  ]);
  const DOWNLOAD_PATH_PATTERNS = ["/download/"];
  // Characters no saved name may get from decoding: path separators, reserved and invisible ones.
  const UNSAFE_FILENAME_CHARACTERS = /[\\/:*?"<>|\p{Cc}\p{Cf}]/u;
  const DOWNLOAD_DENIED = /(?:Command )?download_file not allowed\b/;

  // Anchors made for the engine's own downloads; the click router leaves them alone.
  const nativeDownloadAnchors = new WeakSet();

  const MENU_CONFIG = {
    id: "vanu-context-menu",
    menu: {
      position: "fixed",
      padding: "4px 0",
      minWidth: "120px",
      borderRadius: "6px",
      fontSize: "13px",
      fontFamily: "system-ui, -apple-system, sans-serif",
      zIndex: "999999",
    },
    item: {
      padding: "8px 16px",
      lineHeight: "1.2",
      borderRadius: "3px",
      margin: "2px 4px",
      transition: "background-color 0.1s",
      whiteSpace: "nowrap",
      cursor: "pointer",
    },
  };
  const MENU_THEMES = {
    dark: {
      background: "#2d2d2d",
      border: "1px solid #404040",
      color: "#ffffff",
      boxShadow: "0 4px 16px rgba(0, 0, 0, 0.4)",
      hover: "#404040",
    },
    light: {
      background: "#ffffff",
      border: "1px solid #e0e0e0",
      color: "#333333",
      boxShadow: "0 4px 16px rgba(0, 0, 0, 0.15)",
      hover: "#d0d0d0",
    },
  };
  const MENU_TEXTS = {
    en: {
      downloadImage: "Download Image",
      downloadVideo: "Download Video",
      downloadFile: "Download File",
      copyAddress: "Copy Address",
      openInBrowser: "Open in Browser",
    },
    zh: {
      downloadImage: "下载图片",
      downloadVideo: "下载视频",
      downloadFile: "下载文件",
      copyAddress: "复制地址",
      openInBrowser: "浏览器打开",
    },
  };

  function getUserLanguage() {
    return nativeNavigator.language || nativeNavigator.userLanguage || "";
  }

  function isChineseLanguage(language) {
    const text = typeof language === "string" ? language : "";
    return text.startsWith("zh") || text.includes("CN") || text.includes("TW") || text.includes("HK");
  }

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function showDownloadError(filename) {
    const chinese = isChineseLanguage(getUserLanguage());
    const message = (chinese ? "下载失败: " : "Download failed: ") + filename;
    const NotificationClass = window.Notification;
    if (typeof NotificationClass === "function" && NotificationClass.permission === "granted") {
      try {
        new NotificationClass(chinese ? "下载错误" : "Download Error", { body: message });
        return;
      } catch (error) {
        // Shown in the console instead.
      }
    }
    console.error("[Vanu] " + message);
  }

  function getExtension(url) {
    try {
      const path = new NativeURL(url).pathname.toLowerCase();
      const dot = path.lastIndexOf(".");
      return dot === -1 ? "" : path.slice(dot + 1);
    } catch (error) {
      return "";
    }
  }

  function isPreviewableMedia(url) {
    return PREVIEWABLE_MEDIA_EXTENSIONS.has(getExtension(url));
  }

  function isDownloadableFile(url) {
    try {
      if (isPreviewableMedia(url)) return false;
      const address = new NativeURL(url);
      if (address.searchParams.has("download") || address.searchParams.has("attachment")) return true;
      if (ALL_DOWNLOADABLE_EXTENSIONS.has(getExtension(url))) return true;
      const path = address.pathname.toLowerCase();
      return DOWNLOAD_PATH_PATTERNS.some((pattern) => path.includes(pattern));
    } catch (error) {
      return false;
    }
  }

  // A path segment as a readable name; kept encoded when decoding fails or would produce a
  // character that does not belong in a file name ("%2Fetc%2Fpasswd" stays as it is).
  function decodeFilenameSegment(segment) {
    let decoded;
    try {
      decoded = decodeURIComponent(segment);
    } catch (error) {
      return segment;
    }
    return UNSAFE_FILENAME_CHARACTERS.test(decoded) ? segment : decoded;
  }

  function timeForName() {
    return new Date().toISOString().replace(/[:.]/g, "-");
  }

  function imageExtensionFromAddress(text) {
    const lower = text.toLowerCase();
    if (lower.includes("jpg") || lower.includes("jpeg")) return "jpg";
    for (const extension of ["png", "gif", "webp", "svg"]) {
      if (lower.includes(extension)) return extension;
    }
    return "png";
  }

  function getFilenameFromUrl(url) {
    const text = String(url);
    let address;
    try {
      address = new NativeURL(text);
    } catch (error) {
      return "image-" + timeForName() + ".png";
    }
    const segments = address.pathname.split("/");
    const name = decodeFilenameSegment(segments[segments.length - 1] || "");
    if (name !== "" && name.includes(".")) return name;
    const dataImage = /^data:image\/([^;,]*)/i.exec(text);
    if (dataImage) {
      let subtype = dataImage[1].split("+")[0].toLowerCase();
      if (subtype === "jpeg") subtype = "jpg";
      return "image-" + timeForName() + "." + (subtype || "png");
    }
    return "image-" + timeForName() + "." + imageExtensionFromAddress(text);
  }

  function isSpecialDownload(url) {
    const text = String(url);
    return text.startsWith("blob") || text.startsWith("data");
  }

  function isOwnOrigin(url) {
    try {
      return new NativeURL(url, window.location.href).origin === window.location.origin;
    } catch (error) {
      return false;
    }
  }

  function triggerNativeDownload(url, filename) {
    const anchor = document.createElement("a");
    anchor.href = url;
    anchor.download = filename || "";
    anchor.style.display = "none";
    nativeDownloadAnchors.add(anchor);
    (document.body || document.documentElement).appendChild(anchor);
    anchor.click();
    anchor.remove();
  }

  // Settles once the native side has answered; never rejects.
  function downloadFile(url, filename) {
    if (window.vanuNativeDownloads === true && (isSpecialDownload(url) || isOwnOrigin(url))) {
      triggerNativeDownload(url, filename);
      return Promise.resolve();
    }
    const params = {
      url: String(url),
      filename: String(filename || ""),
      language: getUserLanguage(),
      user_agent: nativeNavigator.userAgent,
      page_url: window.location.href,
    };
    return invokeNative("download_file", { params }).then(() => undefined, (error) => {
      // Pages outside the permission set still get their file, from the engine.
      if (DOWNLOAD_DENIED.test(errorText(error))) {
        triggerNativeDownload(url, filename);
        return;
      }
      console.error("[Vanu] Failed to download file:", filename, error);
      showDownloadError(filename);
    });
  }

  function backgroundImageAddress(element) {
    const inline = element.style && element.style.backgroundImage;
    if (!inline) return null;
    const match = /url\(\s*(['"]?)(.*?)\1\s*\)/.exec(inline);
    return match && match[2] ? match[2] : null;
  }

  function mediaUnder(element) {
    const tag = element.tagName;
    if (tag === "IMG" && element.src) return { url: element.src, kind: "image" };
    if (tag === "VIDEO" && (element.src || element.currentSrc)) {
      return { url: element.src || element.currentSrc, kind: "video" };
    }
    for (let current = element; current && current.nodeType === 1; current = current.parentElement) {
      const address = backgroundImageAddress(current);
      if (address) return { url: address, kind: "image" };
    }
    return null;
  }

  // Images and videos are saved with the image rule: relative addresses are resolved against the
  // page, blob and data addresses go to the engine's own download.
  function downloadImage(url) {
    let address = url;
    if (!/^(https?:|data:|blob:)/i.test(url)) {
      try {
        address = new NativeURL(url, window.location.href).href;
      } catch (error) {
        console.error("[Vanu] Cannot download image:", url);
        return;
      }
    }
    const filename = getFilenameFromUrl(address) || "image";
    if (isSpecialDownload(address)) {
      triggerNativeDownload(address, filename);
    } else {
      downloadFile(address, filename);
    }
  }

  function copyAddress(url) {
    const clipboard = nativeNavigator.clipboard;
    if (clipboard && typeof clipboard.writeText === "function") clipboard.writeText(url).catch(() => {});
  }

  function openInBrowser(url) {
    invokeNative("plugin:shell|open", { path: url }).catch(() => {});
  }

  function installContextMenu() {
    const texts = isChineseLanguage(getUserLanguage()) ? MENU_TEXTS.zh : MENU_TEXTS.en;
    let menu = null;

    function hideMenu() {
      if (menu) menu.style.display = "none";
    }

    function showMenu(x, y, items) {
      if (menu) menu.remove();
      // Built anew each time, so it follows the current light or dark appearance.
      const dark = typeof window.matchMedia === "function" &&
        window.matchMedia("(prefers-color-scheme: dark)").matches;
      const theme = dark ? MENU_THEMES.dark : MENU_THEMES.light;
      menu = document.createElement("div");
      menu.id = MENU_CONFIG.id;
      Object.assign(menu.style, MENU_CONFIG.menu, {
        background: theme.background,
        border: theme.border,
        color: theme.color,
        boxShadow: theme.boxShadow,
      });
      for (const item of items) {
        const entry = document.createElement("div");
        entry.textContent = item.label;
        Object.assign(entry.style, MENU_CONFIG.item);
        entry.addEventListener("mouseenter", () => {
          entry.style.backgroundColor = theme.hover;
        });
        entry.addEventListener("mouseleave", () => {
          entry.style.backgroundColor = "transparent";
        });
        entry.addEventListener("click", (event) => {
          stopEvent(event);
          item.run();
          hideMenu();
        });
        menu.appendChild(entry);
      }
      menu.style.left = x + "px";
      menu.style.top = y + "px";
      (document.body || document.documentElement).appendChild(menu);
      const size = menu.getBoundingClientRect();
      if (x + size.width > window.innerWidth) menu.style.left = (x - size.width) + "px";
      if (y + size.height > window.innerHeight) menu.style.top = (y - size.height) + "px";
    }

    document.addEventListener("contextmenu", (event) => {
      const target = event.target;
      const start = target && target.nodeType === 1 ? target : target && target.parentElement;
      if (!start) return;
      let items = null;
      const media = mediaUnder(start);
      if (media) {
        items = [
          { label: media.kind === "video" ? texts.downloadVideo : texts.downloadImage, run: () => downloadImage(media.url) },
          { label: texts.copyAddress, run: () => copyAddress(media.url) },
          { label: texts.openInBrowser, run: () => openInBrowser(media.url) },
        ];
      } else {
        const anchor = typeof start.closest === "function" ? start.closest("a[href]") : null;
        if (!anchor) return;  // the engine's own menu
        const href = anchor.href;
        items = [];
        if (isDownloadableFile(href)) {
          items.push({ label: texts.downloadFile, run: () => downloadFile(href, getFilenameFromUrl(href)) });
        }
        items.push({ label: texts.copyAddress, run: () => copyAddress(href) });
        items.push({ label: texts.openInBrowser, run: () => openInBrowser(href) });
      }
      stopEvent(event);
      showMenu(event.clientX, event.clientY, items);
    }, true);
    document.addEventListener("click", hideMenu);
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape") hideMenu();
    });
  }

  // ---------------------------------------------------------------------------------------------
  // 4. Link and popup routing
  // ---------------------------------------------------------------------------------------------

  const SHELL_SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  const AUTH_POPUP_FEATURES = "width=1200,height=800,scrollbars=yes,resizable=yes";
  const APPLE_ACCOUNT_HOST = "appleid.apple.com";

  let pendingBlankLink = null;  // { event, anchor, url }
  const frameLinkQueue = [];
  let frameLinkOpener = null;

  function normalizeAnchorHref(raw) {
    return typeof raw === "string" ? raw.trim() : "";
  }

  function shouldBypassVanuLinkHandling(raw) {
    const href = normalizeAnchorHref(raw).toLowerCase();
    return href.startsWith("javascript:") || href.startsWith("#");
  }

  function shouldNavigateAuthInCurrentWindow() {
    return isMacPlatform() || /linux/i.test(getDesktopPlatform());
  }

  function canNavigateAuthUrl(url) {
    const text = typeof url === "string" ? url.trim().toLowerCase() : "";
    return text !== "" && text !== "about:blank";
  }

  function isAppleAuthPopup(url, name) {
    if (name === "AppleAuthentication") return true;
    try {
      return new NativeURL(url, window.location.href).hostname.toLowerCase() === APPLE_ACCOUNT_HOST;
    } catch (error) {
      return false;
    }
  }

  function navigateInCurrentWindow(url) {
    window.location.href = url;
  }

  function openAuthNavigation(open, url, name, specs) {
    if (isAppleAuthPopup(url, name)) {
      const popup = open.call(window, url, name, specs);
      if (popup) return popup;
    }
    if (shouldNavigateAuthInCurrentWindow() && canNavigateAuthUrl(url)) {
      navigateInCurrentWindow(url);
      return window;
    }
    const popup = open.call(window, url, name, specs);
    if (popup) return popup;
    navigateInCurrentWindow(url);
    return window;
  }

  function isDescendantFrame(source, parent) {
    let current = source;
    for (let depth = 0; current && depth < 64; depth++) {
      const up = current.parent;
      if (!up || up === current) return false;
      if (up === parent) return true;
      current = up;
    }
    return false;
  }

  function hasUserActivation() {
    const activation = nativeNavigator.userActivation;
    return !!(activation && activation.isActive);
  }

  function isHttpAddress(address) {
    return address.protocol === "http:" || address.protocol === "https:";
  }

  // Hands an address to the system browser or mail application.
  function handleExternalLink(url) {
    const text = String(url);
    if (/^\s*(blob|data)/i.test(text)) {
      console.warn("[Vanu] Cannot open special URL with shell:", text);
      return;
    }
    if (window.top !== window) {
      window.top.postMessage({ type: "vanu:frame-external-link", url: text }, "*");
      return;
    }
    let address;
    try {
      address = new NativeURL(text, window.location.href);
    } catch (error) {
      console.warn("[Vanu] Cannot open special URL with shell:", text);
      return;
    }
    if (!SHELL_SCHEMES.includes(address.protocol)) {
      console.warn("[Vanu] Cannot open special URL with shell:", text);
      return;
    }
    const native = nativeHandle();
    if (!native) return;
    native.shell.open(address.href).catch((error) => {
      console.error("[Vanu] Failed to open URL with shell:", text, error);
    });
  }

  // One forwarded address per user activation. A click inside a frame of another origin reaches
  // this page only as the activation it shares, which lasts a few seconds and which nothing here
  // can use up; so once an address has gone out, the next waits until that activation has ended
  // or the user acts on this page itself. Otherwise one click lets a frame post any number.
  let frameLinkSpent = false;
  let frameLinkWatch = 0;

  function renewFrameLinks() {
    frameLinkSpent = false;
    if (frameLinkWatch) clearInterval(frameLinkWatch);
    frameLinkWatch = 0;
  }

  function spendFrameLink() {
    frameLinkSpent = true;
    if (frameLinkWatch) return;
    frameLinkWatch = setInterval(() => {
      if (!hasUserActivation()) renewFrameLinks();
    }, 100);
  }

  // A frame's forwarded address: only ever the system browser, never this page or a sign-in
  // window, and only while the user is interacting (a click in a frame activates this page too).
  function routeFrameLink(source, href, checkedActivation) {
    try {
      if (!isDescendantFrame(source, window)) return;
      const address = new NativeURL(href);
      if (!SHELL_SCHEMES.includes(address.protocol)) return;
      if (!checkedActivation && !hasUserActivation()) {
        console.warn("[Vanu] Ignored a frame link without user activation:", address.href);
        return;
      }
      if (!checkedActivation) {
        if (frameLinkSpent) {
          console.warn("[Vanu] Ignored a second frame link for one user action:", address.href);
          return;
        }
        spendFrameLink();
      }
      if (frameLinkOpener) {
        frameLinkOpener(address.href);
      } else {
        frameLinkQueue.push({ source, url: address.href });
      }
    } catch (error) {
      console.error("[Vanu] Failed to route frame link:", error);
    }
  }

  function handleFrameMessage(event) {
    const data = event.data;
    if (!data || typeof data !== "object" || data.type !== "vanu:frame-external-link") return;
    if (typeof data.url !== "string" || !event.source || event.source === window) return;
    routeFrameLink(event.source, data.url, false);
  }

  function installLinkRouting() {
    const savedOpen = nativeWindowOpen;
    const isInternal = (() => {
      const matcher = createInternalUrlMatcher(readConfig().internal_url_regex);
      return (url) => matcher(url, window.location.href);
    })();

    function openInApp(url) {
      return savedOpen.call(window, url, "_blank");
    }

    function holdLink(event, anchor, url) {
      const originalTarget = anchor.getAttribute("target");
      anchor.setAttribute("target", "_self");
      setTimeout(() => {
        if (originalTarget === null) anchor.removeAttribute("target");
        else anchor.setAttribute("target", originalTarget);
      }, 0);
      pendingBlankLink = { event, anchor, url };
    }

    function openInBrowserGesture(event) {
      return isMacPlatform() ? event.metaKey : event.ctrlKey;
    }

    // Ctrl+click and middle click: the user asks for the system browser, internal link or not.
    function openLinkInBrowser(event, anchor) {
      const hrefAttribute = anchor.getAttribute("href");
      if (hrefAttribute === null || anchor.hasAttribute("download")) return false;
      if (shouldBypassVanuLinkHandling(hrefAttribute)) return false;
      let address;
      try {
        address = new NativeURL(anchor.href);
      } catch (error) {
        return false;
      }
      if (!isHttpAddress(address)) return false;
      stopEvent(event);
      handleExternalLink(address.href);
      return true;
    }

    function keepInApp(event, anchor, url) {
      if (readConfig().new_window) {
        holdLink(event, anchor, url);
      } else {
        anchor.setAttribute("target", "_self");
      }
    }

    function handleDocumentClick(event) {
      const start = event.target;
      if (!start || typeof start.closest !== "function") return;
      const anchor = start.closest("a");
      if (!anchor || nativeDownloadAnchors.has(anchor)) return;
      const config = readConfig();
      const forceInternal = config.force_internal_navigation === true;

      if (openInBrowserGesture(event) && openLinkInBrowser(event, anchor)) return;

      const hrefAttribute = anchor.getAttribute("href");
      const target = (anchor.getAttribute("target") || "").toLowerCase();
      if (hrefAttribute === null) {
        if (target === "_blank") holdLink(event, anchor, null);
        return;
      }
      if (shouldBypassVanuLinkHandling(hrefAttribute)) return;
      const href = typeof anchor.href === "string" ? anchor.href : "";
      if (!href || /^(mailto|tel):/i.test(href)) return;
      const filename = anchor.getAttribute("download") || getFilenameFromUrl(href);

      if (isAuthLink(href)) {
        console.log("[Vanu] Handling OAuth navigation in-app:", href);
        stopEvent(event);
        if (config.new_window) {
          openAuthNavigation(savedOpen, href, "_blank", AUTH_POPUP_FEATURES);
        } else {
          navigateInCurrentWindow(href);
        }
        return;
      }

      if (target === "_blank" || target === "_new") {
        if (forceInternal) {
          stopEvent(event);
          navigateInCurrentWindow(href);
        } else if (isInternal(href)) {
          keepInApp(event, anchor, href);
        } else if (target === "_blank") {
          stopEvent(event);
          handleExternalLink(href);
        } else {
          event.preventDefault();
          handleExternalLink(href);
        }
        return;
      }

      if (anchor.hasAttribute("download") || isDownloadableFile(href)) {
        if (/^(blob|data)/i.test(href)) return;
        stopEvent(event);
        downloadFile(href, filename);
        return;
      }

      if (target === "" || target === "_self") {
        if (isPreviewableMedia(href) || forceInternal || isInternal(href)) return;
        stopEvent(event);
        handleExternalLink(href);
      }
    }

    function handleHeldLinkClick(event) {
      const held = pendingBlankLink;
      if (!held || held.event !== event) return;
      pendingBlankLink = null;
      if (event.defaultPrevented) return;
      const config = readConfig();
      if (held.url !== null) {
        // An internal new-tab link with new_window: an in-app window, after the page's handlers.
        event.preventDefault();
        openInApp(held.url);
        return;
      }
      // A new-tab anchor whose address the page's own handler filled in during this click.
      let address;
      try {
        address = new NativeURL(held.anchor.getAttribute("href") || "", window.location.href);
      } catch (error) {
        return;
      }
      if (!held.anchor.hasAttribute("href") || !isHttpAddress(address)) return;
      if (config.force_internal_navigation === true || isAuthLink(address.href)) {
        event.preventDefault();
        navigateInCurrentWindow(address.href);
      } else if (isInternal(address.href)) {
        if (config.new_window) {
          event.preventDefault();
          openInApp(address.href);
        }
      } else {
        event.preventDefault();
        handleExternalLink(address.href);
      }
    }

    function handleAuxClick(event) {
      if (event.button !== 1) return;
      const start = event.target;
      if (!start || typeof start.closest !== "function") return;
      const anchor = start.closest("a");
      if (!anchor || nativeDownloadAnchors.has(anchor)) return;
      openLinkInBrowser(event, anchor);
    }

    function resolveAgainstPage(text) {
      return new NativeURL(text, window.location.origin + window.location.pathname);
    }

    function vanuWindowOpen(url, name, specs) {
      url = normalizePopupUrl(url);
      const text = String(url).trim();
      if (/^about:blank(?:[?#]|$)/i.test(text)) return savedOpen.call(window, url, name, specs);
      if (text.startsWith("#")) {
        window.location.hash = text;
        return window;
      }
      if (shouldBypassVanuLinkHandling(text)) return savedOpen.call(window, url, name, specs);
      const config = readConfig();

      if (opensSignInPopups() && requestsPopupWindow(name, specs)) {
        let address = null;
        try {
          address = new NativeURL(text, window.location.href);
        } catch (error) {
          address = null;
        }
        if (address && isHttpAddress(address) &&
            (isAuthPopup(address.href, name) || (!config.new_window && isInternal(address.href)))) {
          const popup = savedOpen.call(window, address.href, name, specs);
          if (popup) return popup;
        }
      }

      if (isAuthPopup(text, name)) {
        let resolved = text;
        try {
          resolved = resolveAgainstPage(text).href;
        } catch (error) {
          resolved = text;
        }
        return openAuthNavigation(savedOpen, resolved, name, specs);
      }

      let address;
      try {
        address = resolveAgainstPage(text);
      } catch (error) {
        return savedOpen.call(window, url, name, specs);
      }
      if (!isInternal(address.href)) {
        if (config.force_internal_navigation === true) return savedOpen.call(window, url, name, specs);
        handleExternalLink(address.href);
        return null;
      }
      if (!config.new_window) {
        navigateInCurrentWindow(address.href);
        return window;
      }
      return savedOpen.call(window, url, name, specs);
    }

    function openFrameLink(url) {
      if (readConfig().force_internal_navigation === true) return;
      if (isInternal(url) || isAuthLink(url)) return;
      handleExternalLink(url);
    }

    document.addEventListener("click", handleDocumentClick, true);
    window.addEventListener("click", (event) => handleProtocolLinkClick(event, handleExternalLink));
    window.addEventListener("click", handleHeldLinkClick);
    document.addEventListener("auxclick", handleAuxClick, true);
    window.open = vanuWindowOpen;

    frameLinkOpener = openFrameLink;
    const queued = frameLinkQueue.splice(0);
    for (const item of queued) routeFrameLink(item.source, item.url, true);
  }

  // ---------------------------------------------------------------------------------------------
  // 5. Notifications and the badge
  // ---------------------------------------------------------------------------------------------
  // The Notification replacement and the Badging API install here, synchronously at document
  // start (see installAtDocumentStart), so that a page's feature detection already finds them.
  // A web notification becomes a desktop notification (send_notification / close_notification);
  // a click on it comes back through window.__vanuNotificationClick. Notifications the user has
  // not seen yet count on the launcher badge until the next click or key press in the page,
  // unless the page drives the badge itself through navigator.setAppBadge.

  const MAX_TRACKED_NOTIFICATIONS = 200;
  const FOCUS_CLICK_WINDOW_MS = 60000;
  const MAX_BADGE_COUNT = 99999;
  const BADGE_DOT = "\u2022";
  const NOTIFICATION_EVENT_TYPES = ["show", "click", "close", "error"];

  let permVal = "granted";
  let pageManagedBadge = false;  // the page set a count or the dot: no automatic counting
  let autoBadgeActive = false;   // the badge holds a count made by notifications
  const liveNotifications = new Map();  // id -> notification, oldest first
  let notifSeq = 0;
  let interactionSeq = 0;
  // The notification a focus of the window counts as clicked, where the desktop cannot tell us
  // about the click itself: { id, at }.
  let pendingFocusClick = null;

  // Letters, digits and "-" only, well under the native side's 64 characters.
  function makeNotificationId() {
    return "vanu-" + notifSeq + "-" + Math.random().toString(36).slice(2, 10);
  }

  function optionOr(value, fallback) {
    return value === undefined ? fallback : value;
  }

  function notificationIcon(icon) {
    if (typeof icon === "string" && icon.startsWith("/")) return window.location.origin + icon;
    return icon;
  }

  function fireNotificationEvent(notification, type) {
    notification.dispatchEvent(new Event(type));
  }

  function isLiveNotification(notification) {
    return !!notification && typeof notification === "object" &&
      liveNotifications.get(notification._id) === notification;
  }

  function forgetNotification(id) {
    liveNotifications.delete(id);
    if (pendingFocusClick && pendingFocusClick.id === id) pendingFocusClick = null;
  }

  function withdrawNotification(id) {
    invokeNative("close_notification", { id }).catch((error) => {
      console.error("[Vanu] Failed to withdraw notification:", error);
    });
  }

  function closeNotification(notification) {
    if (!isLiveNotification(notification)) return;
    forgetNotification(notification._id);
    withdrawNotification(notification._id);
    // Like the engine's own: "close" never fires inside the call that closed it.
    setTimeout(() => fireNotificationEvent(notification, "close"), 0);
  }

  function countUnreadNotification() {
    if (pageManagedBadge) return;
    autoBadgeActive = true;
    invokeNative("increment_dock_badge", {}).catch(() => {});
  }

  function sendNotification(notification) {
    const id = notification._id;
    let background = true;
    try {
      background = !document.hasFocus();
    } catch (error) {
      background = true;
    }
    const raisedAt = Date.now();
    const interactionAtRaise = interactionSeq;
    const sequence = notifSeq;
    pendingFocusClick = null;

    const params = {
      id,
      title: notification.title,
      body: notification.body,
      icon: notification.icon,
      silent: notification.silent,
    };
    invokeNative("send_notification", { params }).then((outcome) => {
      if (!isLiveNotification(notification)) {
        // Closed while on its way: the first withdrawal may have reached native code before the
        // delivery did.
        withdrawNotification(id);
        return;
      }
      const answer = outcome && typeof outcome === "object" ? outcome : {};
      const unread = interactionSeq === interactionAtRaise;
      if (answer.suppressed === true) {
        // Another window is showing the same message; ours only clears with the shared badge.
        forgetNotification(id);
        if (unread && !pageManagedBadge) autoBadgeActive = true;
        return;
      }
      if (unread && sequence === notifSeq && background && !answer.nativeClick) {
        pendingFocusClick = { id, at: raisedAt };
      }
      fireNotificationEvent(notification, "show");
      if (unread) countUnreadNotification();
    }, () => {
      if (!isLiveNotification(notification)) return;
      forgetNotification(id);
      fireNotificationEvent(notification, "error");
    });
  }

  function createNotificationTarget(newTarget) {
    try {
      return Reflect.construct(EventTarget, [], newTarget);
    } catch (error) {
      // Engines whose EventTarget cannot be constructed: a fragment is an event target too.
      const fragment = document.createDocumentFragment();
      Object.setPrototypeOf(fragment, newTarget.prototype);
      return fragment;
    }
  }

  function VanuNotification(title, options) {
    if (!new.target) {
      throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    }
    const notification = createNotificationTarget(new.target);
    const settings = options === undefined || options === null ? {} : Object(options);
    notifSeq++;
    const id = makeNotificationId();

    notification.title = title === undefined ? "" : String(title);
    notification.body = optionOr(settings.body, "");
    notification.tag = optionOr(settings.tag, "");
    notification.data = optionOr(settings.data, null);
    notification.dir = optionOr(settings.dir, "auto");
    notification.lang = optionOr(settings.lang, "");
    notification.silent = optionOr(settings.silent, false);
    notification.requireInteraction = optionOr(settings.requireInteraction, false);
    notification.timestamp = optionOr(settings.timestamp, Date.now());
    notification.icon = notificationIcon(optionOr(settings.icon, ""));
    Object.defineProperty(notification, "_id", { value: id });
    Object.defineProperty(notification, "_handlers", { value: {} });

    // A tag names one notification: the new one replaces the old, which is no longer clickable.
    if (notification.tag !== "") {
      for (const other of Array.from(liveNotifications.values())) {
        if (other.tag === notification.tag) closeNotification(other);
      }
    }
    liveNotifications.set(id, notification);
    while (liveNotifications.size > MAX_TRACKED_NOTIFICATIONS) {
      closeNotification(liveNotifications.values().next().value);
    }
    sendNotification(notification);
    return notification;
  }

  // The class's prototype and statics; made only once the engine is known to have event targets.
  function prepareNotificationClass() {
    VanuNotification.prototype = Object.create(EventTarget.prototype, {
      constructor: { value: VanuNotification, writable: true, configurable: true },
    });

    VanuNotification.prototype.close = function () {
      closeNotification(this);
    };

    for (const type of NOTIFICATION_EVENT_TYPES) {
      Object.defineProperty(VanuNotification.prototype, "on" + type, {
        enumerable: true,
        configurable: true,
        get() {
          const entry = this._handlers && this._handlers[type];
          return entry ? entry.handler : null;
        },
        set(handler) {
          const handlers = this._handlers;
          if (!handlers) return;
          const previous = handlers[type];
          if (previous) {
            this.removeEventListener(type, previous.listener);
            delete handlers[type];
          }
          if (typeof handler !== "function") return;
          const listener = (event) => handler.call(this, event);
          handlers[type] = { handler, listener };
          this.addEventListener(type, listener);
        },
      });
    }

    VanuNotification.requestPermission = function (callback) {
      if (typeof callback === "function") {
        try {
          callback(permVal);
        } catch (error) {
          console.error(error);
        }
      }
      return Promise.resolve(permVal);
    };

    Object.defineProperty(VanuNotification, "permission", {
      enumerable: true,
      configurable: true,
      get() {
        return permVal;
      },
      set(value) {
        permVal = value;
      },
    });
  }

  // Native code calls this after the user clicked the desktop notification with this id.
  function handleNativeNotificationClick(id) {
    // The window comes forward with the click; that focus is not a click on another notification.
    pendingFocusClick = null;
    const notification = liveNotifications.get(id);
    if (notification) fireNotificationEvent(notification, "click");
  }

  // Where no click comes back from the desktop, the user's switching to the window soon after a
  // notification arrived in the background stands for a click on it.
  function handleWindowFocus(event) {
    if (event.target !== window) return;
    interactionSeq++;
    const candidate = pendingFocusClick;
    pendingFocusClick = null;
    if (!candidate || Date.now() - candidate.at > FOCUS_CLICK_WINDOW_MS) return;
    const notification = liveNotifications.get(candidate.id);
    if (notification) fireNotificationEvent(notification, "click");
  }

  // The user is reading the page: what the notifications counted on the badge has been seen.
  function handlePageInteraction() {
    interactionSeq++;
    pendingFocusClick = null;
    if (pageManagedBadge || !autoBadgeActive) return;
    autoBadgeActive = false;
    invokeNative("clear_dock_badge", {}).catch(() => {});
  }

  function runBadgeCommand(command, args) {
    return invokeNative(command, args).then(() => undefined, () => undefined);
  }

  function setAppBadge(count) {
    if (count === undefined) {
      pageManagedBadge = true;
      autoBadgeActive = false;
      return runBadgeCommand("set_dock_badge_label", { label: BADGE_DOT });
    }
    let value;
    try {
      value = Number(count);
    } catch (error) {
      value = NaN;
    }
    if (!Number.isFinite(value)) {
      return Promise.reject(new TypeError("Badge count must be a finite number."));
    }
    const whole = Math.floor(value);
    autoBadgeActive = false;
    if (whole <= 0) {
      pageManagedBadge = false;
      return runBadgeCommand("clear_dock_badge", {});
    }
    pageManagedBadge = true;
    return runBadgeCommand("set_dock_badge", { count: Math.min(whole, MAX_BADGE_COUNT) });
  }

  function clearAppBadge() {
    pageManagedBadge = false;
    autoBadgeActive = false;
    return runBadgeCommand("clear_dock_badge", {});
  }

  function defineNavigatorMethod(name, method) {
    try {
      Object.defineProperty(nativeNavigator, name, {
        value: method, writable: true, configurable: true, enumerable: true,
      });
    } catch (error) {
      console.error("[Vanu] Failed to install navigator." + name + ":", error);
    }
  }

  function installNotifications() {
    const native = nativeHandle();
    if (!native || !native.core || typeof native.core.invoke !== "function") return;
    if (typeof EventTarget !== "function" || typeof Event !== "function") return;
    prepareNotificationClass();
    try {
      Object.defineProperty(window, "Notification", {
        value: VanuNotification, writable: true, configurable: true, enumerable: false,
      });
    } catch (error) {
      // A page world that refuses the replacement keeps the engine's own.
    }
    Object.defineProperty(window, "__vanuNotificationClick", {
      value: handleNativeNotificationClick, writable: true, configurable: true, enumerable: false,
    });
    defineNavigatorMethod("setAppBadge", setAppBadge);
    defineNavigatorMethod("clearAppBadge", clearAppBadge);
    window.addEventListener("focus", handleWindowFocus);
    document.addEventListener("click", handlePageInteraction, true);
    document.addEventListener("keydown", handlePageInteraction, true);
  }

  // ---------------------------------------------------------------------------------------------
  // 6. Installation
  // ---------------------------------------------------------------------------------------------

  function installAtDocumentStart() {
    installDeferredClose();
    installNotifications();
    // Sub-frames may forward a link before this document has finished parsing.
    window.addEventListener("message", handleFrameMessage);
    for (const type of ["pointerdown", "keydown"]) {
      window.addEventListener(type, (event) => {
        if (event.isTrusted) renewFrameLinks();
      }, true);
    }
    window.addEventListener("pagehide", () => {
      frameLinkQueue.length = 0;
    });
  }

  function installAtContentLoaded() {
    const native = nativeHandle();
    if (!native) {
      console.error("[Vanu] native bridge unavailable: page shortcuts and link routing are off");
      return;
    }
    const appWindow = native.window.getCurrentWindow();
    installShortcutsAndClipboard(appWindow);
    installDragStrip(appWindow);
    installContextMenu();
    if ([normalizePopupUrl, requestsPopupWindow, opensSignInPopups, createInternalUrlMatcher,
         handleProtocolLinkClick, isAuthLink, isAuthPopup].every((fn) => typeof fn === "function")) {
      installLinkRouting();
    } else {
      console.error("[Vanu] link policy scripts missing: link routing is off");
    }
    try {
      setDefaultZoom();
    } catch (error) {
      console.error("[Vanu] Failed to apply the page zoom:", error);
    }
  }

  installAtDocumentStart();
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", installAtContentLoaded, { once: true });
  } else {
    installAtContentLoaded();
  }

  // Names that native code evaluates (window.zoomIn() and so on) and later scripts call.
  const exported = { zoomIn, zoomOut, setZoom, triggerPasteAsPlainText, hasImmersiveHeader };
  for (const name of Object.keys(exported)) {
    Object.defineProperty(window, name, {
      value: exported[name], writable: true, configurable: true, enumerable: false,
    });
  }
})();
