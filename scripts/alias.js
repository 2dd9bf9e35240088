// Alias of the shell's conventional public page global (__KILN__), for page code written against
// that name: it points at window.__VANU_NATIVE__ unless the page already has something there.
// This form sets it on every page; alias_local.js sets it only on the app's own local pages.
(function () {
  "use strict";

  if (window.__KILN__) return;
  window.__KILN__ = window.__VANU_NATIVE__;
})();
