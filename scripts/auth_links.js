// Sign-in address matching, run at document start in every frame: sign-in flows stay inside the
// app even when they pass through an identity provider's own site. Exports matchesAuthUrl,
// isAuthLink and isAuthPopup; everything else stays in this closure.
(function () {
  //#include lib/prelude.js
  if (!firstRunOf("auth_links")) return;

  const NativeURL = URL;
  const getRootDomain = window.getRootDomain;

  //#include lib/sign_in_urls.js

  exportToWindow({ matchesAuthUrl, isAuthLink, isAuthPopup });
})();
