// Alias of the shell's conventional public page global (__KILN__), set only on the app's own
// local pages (the vanu-app scheme, or its http host where the platform serves app pages that
// way), for app pages written against that name. alias.js is the form for every page.
(function () {
  "use strict";

  const place = window.location;
  if (place.protocol !== "vanu-app:" && place.hostname !== "vanu-app.localhost") return;
  if (window.__KILN__) return;
  window.__KILN__ = window.__VANU_NATIVE__;
})();
