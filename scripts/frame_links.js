// Sub-frame links, run at document start in every frame and ending at once in the top frame.
// Inside a sub-frame it takes over links and window.open that lead away from the wrapped site and
// hands them to the top page, which only ever opens them in the system browser. A frame forwards
// only while the user is interacting with it, so a frame cannot open browser tabs on its own; the
// top page checks that again, since frame code can post the message itself.
(function () {
  //#include lib/prelude.js
  if (window.top === window) return;
  if (!firstRunOf("frame_links")) return;

  const NativeURL = URL;
  const nativeNavigator = navigator;
  //#include lib/link_policy_refs.js
  if (!hasLinkPolicy()) return;

  const config = readConfig();
  const isInternal = createInternalUrlMatcher(config.internal_url_regex);
  const frameOpen = window.open;
  const FORWARDED_SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  const LINK_TARGETS = ["", "_blank", "_new", "_self"];

  function hasUserActivation() {
    const activation = nativeNavigator.userActivation;
    return !!(activation && activation.isActive);
  }

  // The address a link or an open call names, resolved against the document; null for none.
  function namedAddress(raw) {
    if (typeof raw !== "string") return null;
    const text = raw.trim();
    if (!text || text.startsWith("#")) return null;
    try {
      return new NativeURL(text, document.baseURI);
    } catch (error) {
      return null;
    }
  }

  function externalDestination(raw, name) {
    if (config.force_internal_navigation === true) return null;
    const address = namedAddress(raw);
    if (!address) return null;
    if (!FORWARDED_SCHEMES.includes(address.protocol)) return null;
    if (isAuthPopup(address.href, name)) return null;
    if (isInternal(address.href, config.url)) return null;
    return address.href;
  }

  function popupDestination(raw, name, specs) {
    if (!opensSignInPopups() || !requestsPopupWindow(name, specs)) return null;
    const address = namedAddress(raw);
    if (!address) return null;
    if (address.protocol !== "http:" && address.protocol !== "https:") return null;
    if (isAuthPopup(address.href, name)) return address.href;
    if (config.new_window !== true && isInternal(address.href, config.url)) return address.href;
    return null;
  }

  function forwardToTop(url) {
    if (!hasUserActivation()) return false;
    window.top.postMessage({ type: "vanu:frame-external-link", url }, "*");
    return true;
  }

  function openFromFrame(url, name, specs) {
    url = normalizePopupUrl(url);
    const popup = popupDestination(url, name, specs);
    if (popup) return frameOpen.call(window, popup, name, specs);
    const target = name === undefined || name === null ? "" : String(name);
    if (target && target.toLowerCase() !== "_blank" &&
        !(opensSignInPopups() && requestsPopupWindow(name, specs))) {
      return frameOpen.call(window, url, name, specs);
    }
    const external = externalDestination(url, name);
    if (external && forwardToTop(external)) return null;
    return frameOpen.call(window, url, name, specs);
  }

  window.open = openFromFrame;

  window.addEventListener("click", (event) => {
    if (!event.isTrusted) return;
    handleProtocolLinkClick(event, forwardToTop);
  });

  document.addEventListener("click", (event) => {
    // A click a script made up is no user action; the engine handles it like any other.
    if (!event.isTrusted) return;
    const start = event.target;
    if (!start || typeof start.closest !== "function") return;
    const anchor = start.closest("a[href]");
    if (!anchor || anchor.hasAttribute("download")) return;
    const target = (anchor.getAttribute("target") || "").toLowerCase();
    if (!LINK_TARGETS.includes(target)) return;
    const external = externalDestination(anchor.getAttribute("href"), "");
    if (!external || /^(mailto|tel):/i.test(external)) return;
    if (!hasUserActivation()) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    forwardToTop(external);
  }, true);
})();
