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
