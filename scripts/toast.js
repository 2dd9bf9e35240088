// window.vanuToast(msg, action): a short notice at the bottom right of the page, shown by native
// code (download started, finished, failed). Defined when the document's DOMContentLoaded fires;
// a click on a toast with an action invokes that command and leaves the toast in place.
(function () {
  //#include lib/prelude.js
  if (!firstRunOf("toast")) return;

  const SHOW_MS = 3000;
  const SHOW_WITH_ACTION_MS = 6000;
  const FADE_MS = 500;

  function vanuToast(msg, action) {
    const toast = document.createElement("div");
    try {
      toast.innerHTML = msg;
    } catch (error) {
      // Pages that enforce Trusted Types refuse plain markup; our messages carry none.
      toast.textContent = msg;
    }
    Object.assign(toast.style, {
      position: "fixed",
      bottom: "24px",
      right: "28px",
      height: "32px",
      lineHeight: "32px",
      padding: "0 12px",
      minWidth: "80px",
      maxWidth: "60%",
      borderRadius: "8px",
      color: "#ffffff",
      fontSize: "13px",
      textAlign: "center",
      background: "rgba(0, 0, 0, 0.8)",
      zIndex: "999999",
    });
    if (action) {
      toast.style.cursor = "pointer";
      toast.addEventListener("click", () => {
        const native = window.__VANU_NATIVE__;
        if (!native) return;
        native.core.invoke(action, {}).catch(() => {});
      });
    }
    (document.body || document.documentElement).appendChild(toast);
    setTimeout(() => {
      toast.style.transition = "transform 0.5s ease-in, opacity 0.5s ease-in";
      toast.style.opacity = "0";
      setTimeout(() => toast.remove(), FADE_MS);
    }, action ? SHOW_WITH_ACTION_MS : SHOW_MS);
  }

  function define() {
    window.vanuToast = vanuToast;
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", define, { once: true });
  } else {
    define();
  }
})();
