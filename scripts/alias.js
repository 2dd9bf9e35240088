// Alias of the shell's conventional public page global, for page code written against that name:
// it points at window.__VANU_NATIVE__ unless the page already has something there. Two forms come
// from this one text: as written it sets the alias on every page; with APP_LOCAL_ONLY set to true
// (the window builder replaces "APP_LOCAL_ONLY = false" with "APP_LOCAL_ONLY = true") it sets it
// only on the app's own local pages.
(function () {
  "use strict";

  const APP_LOCAL_ONLY = false;
  const PUBLIC_GLOBAL = "__VANU_SHELL__";
  const APP_LOCAL_SCHEME = "vanu:";
  const APP_LOCAL_HOST = "vanu.localhost";

  if (APP_LOCAL_ONLY) {
    const place = window.location;
    if (place.protocol !== APP_LOCAL_SCHEME && place.hostname !== APP_LOCAL_HOST) return;
  }
  if (window[PUBLIC_GLOBAL]) return;
  window[PUBLIC_GLOBAL] = window.__VANU_NATIVE__;
})();
