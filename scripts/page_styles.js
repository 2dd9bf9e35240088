// Content styles, added when the document's content has loaded: the page's own scroll bars are
// hidden (the window is the frame), per-site tweaks from the table below apply on their hosts,
// and a window without a title bar gets a drag strip along the top edge (the element the main
// event script makes) so the window can still be moved. Nothing leaves this scope.
(function () {
  //#include lib/prelude.js
  if (!firstRunOf("page_styles")) return;

  const CONTENT_STYLE_ID = "vanu-content-style";
  const TOP_PADDING_STYLE_ID = "vanu-top-padding-style";

  const GLOBAL_CONTENT_CSS = `
html { scrollbar-width: none !important; }
html::-webkit-scrollbar { display: none !important; width: 0 !important; height: 0 !important; }`;

  const DRAG_STRIP_CSS = `
#vanu-top-dom { position: fixed; top: 0; left: 0; width: 100%; height: 20px; background: transparent;
  z-index: 99999; -webkit-user-select: none; user-select: none; -webkit-app-region: drag; app-region: drag;
  cursor: grab; }
#vanu-top-dom:active { cursor: grabbing; }`;

  // Per-site tweaks: { hosts, content, immersive }. A host matches itself and its sub-domains.
  // Content CSS applies everywhere unless the configuration's site_styles is false; immersive CSS
  // only on macOS under a hidden title bar, where the window buttons sit over the page.
  const SITE_STYLES = [];

  function hostMatches(host, listed) {
    const name = String(listed).toLowerCase();
    return host === name || host.endsWith("." + name);
  }

  function matchingEntries(host) {
    const lower = String(host || "").toLowerCase();
    return SITE_STYLES.filter((entry) => (entry.hosts || []).some((listed) => hostMatches(lower, listed)));
  }

  function injectStyle(css, id) {
    if (typeof window.__VANU_INJECT_STYLE__ === "function") {
      window.__VANU_INJECT_STYLE__(css, id);
      return;
    }
    if (document.getElementById(id)) return;
    const style = document.createElement("style");
    style.id = id;
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
  }

  function isMacUserAgent() {
    return /mac/i.test(navigator.userAgent || "");
  }

  function apply() {
    const config = readConfig();
    const entries = matchingEntries(location.hostname);

    const content = [GLOBAL_CONTENT_CSS];
    if (config.site_styles !== false) {
      for (const entry of entries) if (entry.content) content.push(entry.content);
    }
    injectStyle(content.join("\n"), CONTENT_STYLE_ID);

    const immersive = typeof window.hasImmersiveHeader === "function" && window.hasImmersiveHeader(config);
    if (!immersive) return;
    const top = [];
    if (isMacUserAgent()) {
      for (const entry of entries) if (entry.immersive) top.push(entry.immersive);
    }
    top.push(DRAG_STRIP_CSS);
    injectStyle(top.join("\n"), TOP_PADDING_STYLE_ID);
  }

  if (document.readyState === "loading") {
    window.addEventListener("DOMContentLoaded", apply, { once: true });
  } else {
    apply();
  }
})();
