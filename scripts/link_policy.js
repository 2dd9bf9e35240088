// Link policy, run at document start in every frame: which addresses belong to the wrapped site,
// what a window.open asks for, and where a clicked mailto:/tel: link goes. The functions are shared
// with the sign-in, frame-link and event scripts through `window`; those scripts take their own
// references at document start, before any page script can replace these properties.
(function () {
  //#include lib/prelude.js
  if (!firstRunOf("link_policy")) return;

  // Held before the page runs, so a page replacing these globals cannot steer our decisions.
  const NativeURL = URL;
  const NativeRegExp = RegExp;
  const nativeNavigator = navigator;

  function normalizePopupUrl(url) {
    if (url === undefined) return "about:blank";
    if (typeof url === "string" && url.trim() === "") return "about:blank";
    return url;
  }

  // Parses window.open features: blanks around "=" removed, pieces split at runs of blanks and
  // commas, keys and values lower-cased, a later key replacing an earlier one.
  function parseWindowFeatures(specs) {
    const features = new Map();
    const pieces = specs.replace(/\s*=\s*/g, "=").split(/[\s,]+/);
    for (const piece of pieces) {
      if (!piece) continue;
      const eq = piece.indexOf("=");
      const key = (eq < 0 ? piece : piece.slice(0, eq)).toLowerCase();
      const value = (eq < 0 ? "" : piece.slice(eq + 1)).toLowerCase();
      features.set(key, value);
    }
    return features;
  }

  function requestsPopupWindow(name, specs) {
    if (typeof specs !== "string") return false;
    const target = name === undefined || name === null ? "" : String(name).toLowerCase();
    if (target === "_self" || target === "_top" || target === "_parent") return false;
    const features = parseWindowFeatures(specs);
    const enabled = (key) => {
      if (!features.has(key)) return false;
      const value = features.get(key);
      return value !== "0" && value !== "no" && value !== "false";
    };
    // A popup without an opener has nobody to hand its result to.
    if (enabled("noopener") || enabled("noreferrer")) return false;
    if (features.has("popup")) return enabled("popup");
    return ["width", "height", "innerwidth", "innerheight"].some((key) => {
      if (!features.has(key)) return false;
      const size = parseFloat(features.get(key));
      return size > 0;
    });
  }

  function platformText() {
    const hint = nativeNavigator.userAgentData && nativeNavigator.userAgentData.platform;
    return String(hint || nativeNavigator.platform || nativeNavigator.userAgent || "");
  }

  function opensSignInPopups() {
    return !/linux/i.test(platformText());
  }

  //#include lib/internal_urls.js

  const PROTOCOL_LINK_TARGETS = ["_blank", "_new", "_self"];

  function handleProtocolLinkClick(event, openExternal) {
    if (!event || event.defaultPrevented) return;
    const start = event.target;
    if (!start || typeof start.closest !== "function") return;
    const anchor = start.closest("a[href]");
    if (!anchor || anchor.hasAttribute("download")) return;
    const target = anchor.getAttribute("target");
    if (target && !PROTOCOL_LINK_TARGETS.includes(target.toLowerCase())) return;
    const href = typeof anchor.href === "string" ? anchor.href : anchor.getAttribute("href");
    if (typeof href !== "string" || !/^(mailto|tel):/i.test(href)) return;
    const config = readConfig();
    if (config.force_internal_navigation) return;
    const matcher = createInternalUrlMatcher(config.internal_url_regex);
    const base = typeof config.url === "string" && config.url ? config.url : window.location.href;
    if (matcher(href, base)) return;
    event.preventDefault();
    openExternal(href);
  }

  exportToWindow({
    MULTI_PART_PUBLIC_SUFFIXES,
    normalizePopupUrl,
    requestsPopupWindow,
    opensSignInPopups,
    getRootDomain,
    createInternalUrlMatcher,
    handleProtocolLinkClick,
  });
})();
