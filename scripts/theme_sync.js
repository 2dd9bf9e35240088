// Tells native code when the page declares a dark or light theme of its own ("dark" / "light" as
// a class or data-theme on the root element or the body, or in the root's inline color-scheme),
// so that every window follows the page. Checked half a second after the content has loaded,
// after later changes of those attributes (coalesced over 200 ms) and when the system appearance
// changes. Nothing leaves this scope.
(function () {
  //#include lib/prelude.js
  if (!firstRunOf("theme_sync")) return;

  const FIRST_CHECK_MS = 500;
  const ATTRIBUTE_DEBOUNCE_MS = 200;

  let timer = 0;
  // The mode this document last sent.
  let lastSent = null;

  function declares(element, mode) {
    if (!element) return false;
    if (element.classList && element.classList.contains(mode)) return true;
    return element.getAttribute("data-theme") === mode;
  }

  function rootColorSchemeHas(mode) {
    const root = document.documentElement;
    const scheme = root && root.style ? root.style.getPropertyValue("color-scheme") : "";
    return String(scheme).split(/\s+/).includes(mode);
  }

  function declaredMode() {
    const root = document.documentElement;
    const body = document.body;
    const has = (mode) => declares(root, mode) || declares(body, mode) || rootColorSchemeHas(mode);
    if (has("dark")) return "dark";
    if (has("light")) return "light";
    return null;
  }

  // A change of the appearance is also what our own message does to every page. A page that
  // declared nothing new is not asked again then: two windows declaring different themes would
  // otherwise hand the appearance back and forth without end.
  function check(fromAppearance) {
    const mode = declaredMode();
    if (!mode) return;
    if (fromAppearance && mode === lastSent) return;
    const native = window.__VANU_NATIVE__;
    if (!native) return;
    lastSent = mode;
    native.core.invoke("update_theme_mode", { mode }).catch(() => {});
  }

  function scheduleCheck() {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = 0;
      check(false);
    }, ATTRIBUTE_DEBOUNCE_MS);
  }

  // The appearance and the attributes are watched from the first check on, which reports the mode
  // whatever it is, so nothing before it is missed: asked for at DOMContentLoaded, the media query
  // would restyle the loading page just for us, and the observers would slow its load.
  function listenToAppearance() {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia("(prefers-color-scheme: dark)");
    if (query && typeof query.addEventListener === "function") query.addEventListener("change", () => check(true));
  }

  function watchAttributes() {
    const observer = new MutationObserver(scheduleCheck);
    const options = { attributes: true, attributeFilter: ["class", "data-theme", "style"] };
    if (document.documentElement) observer.observe(document.documentElement, options);
    if (document.body) observer.observe(document.body, options);
  }

  function start() {
    setTimeout(() => {
      listenToAppearance();
      watchAttributes();
      check(false);
    }, FIRST_CHECK_MS);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start, { once: true });
  } else {
    start();
  }
})();
