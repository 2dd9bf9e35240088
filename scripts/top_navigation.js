// Where the top document of an app window may go, for the shell: the link policy the page scripts
// follow, from the same parts. Not injected: the shell runs it in a script context of its own and
// asks it about every navigation of a top document and every window a page asks for, since a frame
// of another site runs its own script and can start these without the page scripts seeing them.
// There is no page here: `parseAddress` (given by the shell) stands in for the URL class.
(function () {
  "use strict";

  function NativeURL(url, base) {
    const parts = parseAddress(String(url), base === undefined ? "" : String(base));
    if (!parts) throw new TypeError("Invalid URL: " + url);
    Object.assign(this, JSON.parse(parts));
  }
  NativeURL.prototype.toString = function () {
    return this.href;
  };
  const NativeRegExp = RegExp;
  const console = { log() {}, warn() {} };
  let settings = {};
  function readConfig() {
    return settings;
  }

  //#include lib/internal_urls.js
  //#include lib/sign_in_urls.js

  // `config`: the window's configuration (url, internal_url_regex, force_internal_navigation);
  // `page`: the address the top document shows now. The wrapped site, a sign-in flow and the shown
  // page's own site stay; anything but http and https is the engine's concern.
  return function staysInApp(address, page, config) {
    settings = config && typeof config === "object" ? config : {};
    if (settings.force_internal_navigation === true) return true;
    let target;
    try {
      target = new NativeURL(address);
    } catch (error) {
      return true;
    }
    if (target.protocol !== "http:" && target.protocol !== "https:") return true;
    const isInternal = createInternalUrlMatcher(settings.internal_url_regex);
    if (typeof settings.url === "string" && isInternal(target.href, settings.url)) return true;
    let shown = null;
    try {
      shown = new NativeURL(page);
    } catch (error) {
      shown = null;
    }
    const onPage = shown && (shown.protocol === "http:" || shown.protocol === "https:");
    if (onPage && isInternal(target.href, shown.href)) return true;
    return matchesAuthUrl(target.href, onPage ? shown.href : settings.url);
  };
})();
