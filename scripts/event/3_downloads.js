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

  //#include lib/file_names.js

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
