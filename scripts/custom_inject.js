// This build's style sheet for the wrapped site: room at the top of the side column and, in
// narrow windows, of the main column, for the window buttons over a hidden title bar.
(function () {
  //#include lib/prelude.js
  if (!firstRunOf("custom_inject")) return;

  const CSS_TEXT = `
aside { padding-top: 22px; }
@media (max-width: 767px) { main { padding-top: 26px !important; } }`;

  function apply() {
    if (typeof window.__VANU_INJECT_STYLE__ === "function") {
      window.__VANU_INJECT_STYLE__(CSS_TEXT);
      return;
    }
    const style = document.createElement("style");
    style.textContent = CSS_TEXT;
    (document.head || document.documentElement).appendChild(style);
  }

  if (document.readyState === "loading") {
    window.addEventListener("DOMContentLoaded", apply, { once: true });
  } else {
    apply();
  }
})();
