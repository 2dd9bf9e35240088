// Paints the title bar with the colour along the top edge of the page (set_title_bar_color), for
// windows whose title bar is transparent but shown. Three points of the top edge are sampled;
// the colour seen twice wins, else the middle one; a page without one falls back to its
// theme-color meta. Only a new colour is sent. Nothing leaves this scope.
(function () {
  //#include lib/prelude.js
  if (!firstRunOf("title_bar_tint")) return;

  const SAMPLE_POINTS = [0.25, 0.5, 0.75];
  const MIN_ALPHA = 128;
  const FIRST_UPDATE_DELAY_MS = 150;
  const PERIODIC_CHECK_MS = 1500;
  // What may repaint a header without touching the root's or the body's attributes. Between them
  // they wake the periodic check; an idle page is left without a timer at all.
  const SIGNS_OF_LIFE = ["scroll", "transitionend", "animationstart", "animationiteration", "animationend",
    "load", "pointerover", "pointerout", "focusin", "focusout"];

  let lastSent = "";
  let pending = 0;
  let warned = false;
  let started = false;
  let context = null;
  let ticker = 0;
  let lively = false;

  function canvasContext() {
    if (!context) {
      const canvas = document.createElement("canvas");
      canvas.width = 1;
      canvas.height = 1;
      context = canvas.getContext("2d", { willReadFrequently: true });
    }
    return context;
  }

  // Any colour syntax the engine knows, resolved by painting one pixel with it; an invalid value
  // leaves the pixel transparent.
  // Computed styles repeat the same few colour texts: each is painted once.
  const resolved = new Map();

  function colorOf(value) {
    if (!value || value === "none" || value === "transparent") return null;
    const text = String(value);
    if (resolved.has(text)) return resolved.get(text);
    if (resolved.size >= 256) resolved.clear();
    const color = paint(text);
    resolved.set(text, color);
    return color;
  }

  function paint(value) {
    const ctx = canvasContext();
    if (!ctx) return null;
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = "rgba(0, 0, 0, 0)";
    ctx.fillStyle = value;
    ctx.fillRect(0, 0, 1, 1);
    const pixel = ctx.getImageData(0, 0, 1, 1).data;
    if (pixel[3] < MIN_ALPHA) return null;
    return { red: pixel[0], green: pixel[1], blue: pixel[2] };
  }

  function backgroundAt(x) {
    for (let element = document.elementFromPoint(x, 0); element; element = element.parentElement) {
      const color = colorOf(getComputedStyle(element).backgroundColor);
      if (color) return color;
    }
    return null;
  }

  function key(color) {
    return color ? color.red + "," + color.green + "," + color.blue : "";
  }

  function pageTopColor() {
    const width = window.innerWidth;
    if (!width) return null;
    const samples = SAMPLE_POINTS.map((share) => backgroundAt(Math.floor(share * width)));
    for (let i = 0; i < samples.length; i++) {
      if (!samples[i]) continue;
      for (let j = i + 1; j < samples.length; j++) {
        if (key(samples[j]) === key(samples[i])) return samples[i];
      }
    }
    return samples[Math.floor(samples.length / 2)];
  }

  function themeColor() {
    for (const meta of document.querySelectorAll('meta[name="theme-color"]')) {
      const media = meta.getAttribute("media");
      if (media && typeof window.matchMedia === "function" && !window.matchMedia(media).matches) continue;
      const color = colorOf(meta.getAttribute("content"));
      if (color) return color;
    }
    return null;
  }

  function update() {
    const color = pageTopColor() || themeColor();
    if (!color) return;
    const text = key(color);
    const native = window.__VANU_NATIVE__;
    if (text === lastSent || !native) return;
    lastSent = text;
    native.core.invoke("set_title_bar_color", color).catch((error) => {
      if (warned) return;
      warned = true;
      console.warn("[Vanu] Failed to color the title bar:", error);
    });
  }

  function schedule() {
    if (pending) return;
    pending = setTimeout(() => {
      pending = 0;
      update();
    }, FIRST_UPDATE_DELAY_MS);
  }

  function listenToColorScheme() {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia("(prefers-color-scheme: dark)");
    if (query && typeof query.addEventListener === "function") query.addEventListener("change", schedule);
  }

  function start() {
    if (started) return;
    started = true;
    // The first look waits for the page's first frame: asked any earlier, the page would have to
    // lay itself out just for us while it is still loading. What could change the colour is
    // watched from then on too: that first look covers any change before it, and the loading page
    // pays for no observers.
    requestAnimationFrame(() => setTimeout(() => {
      listenToColorScheme();
      watch();
      update();
    }, 0));
  }

  function watch() {
    const observer = new MutationObserver(schedule);
    const options = { attributes: true, attributeFilter: ["class", "style", "data-theme"] };
    if (document.documentElement) observer.observe(document.documentElement, options);
    if (document.body) observer.observe(document.body, options);
    window.addEventListener("load", schedule);
    window.addEventListener("resize", schedule);
    // The periodic check looks at once; an update already pending covers it. A hidden window's
    // title bar is not seen: it is looked at again when the window shows.
    document.addEventListener("visibilitychange", schedule);
    const stir = () => {
      lively = true;
      if (!ticker) ticker = setInterval(tick, PERIODIC_CHECK_MS);
    };
    new MutationObserver(stir).observe(document, {
      subtree: true, childList: true, attributes: true, characterData: true,
    });
    for (const type of SIGNS_OF_LIFE) document.addEventListener(type, stir, { capture: true, passive: true });
    if (document.fonts && typeof document.fonts.addEventListener === "function") {
      document.fonts.addEventListener("loadingdone", stir);
    }
    stir();
  }

  // The periodic check, while the page shows signs of life: it stops after a look at a page that
  // has stayed still since the one before.
  function tick() {
    if (!lively) {
      clearInterval(ticker);
      ticker = 0;
      return;
    }
    lively = false;
    if (!pending && !document.hidden) update();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start, { once: true });
  } else {
    start();
  }
})();
