// The main event script, run at document start in the top frame after the native handle and the
// style injector. It is built from sections (scripts/event/, joined at build time) that share
// this one closure:
//   1. shared helpers: configuration, platform, native handle;
//   2. navigation, zoom, paste and keyboard shortcuts;
//   3. downloads and the context menu;
//   4. link and popup routing, sub-frame links;
//   5. notifications and the badge (it installs Notification, __vanuNotificationClick and
//      navigator.setAppBadge / clearAppBadge);
//   6. installation: what runs at document start and what at DOMContentLoaded.
// Only the functions native code or later scripts call by name are put on `window` (zoomIn,
// zoomOut, setZoom, triggerPasteAsPlainText, hasImmersiveHeader); everything else stays inside,
// so a page's own top-level let/const of the same names loads and cannot break us.
(function () {
  //#include lib/prelude.js
  if (!firstRunOf("event")) return;

  //#include event/1_shared.js

  //#include event/2_navigation.js

  //#include event/3_downloads.js

  //#include event/4_links.js

  //#include event/5_notifications.js

  //#include event/6_installation.js
})();
