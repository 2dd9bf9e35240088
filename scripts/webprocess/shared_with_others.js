// Whether other documents can script this top frame as if they were it (see
// webprocess/extension.cpp, shares_its_document). Run in the extension's own world. Once shared, a
// document stays so: whoever reached in may have kept its functions or left code behind.
(function () {
  'use strict';
  if (globalThis.__vanuShared === true) return true;
  const shared = sharedNow();
  if (shared) globalThis.__vanuShared = true;
  return shared;

  function sharedNow() {
    let own;
    try {
      if (self.origin === 'null') return true;
      own = new URL(self.origin).hostname;
      if (document.domain !== own) return true;
    } catch (e) {
      return true;
    }
    function reachesOthers(win, depth) {
      if (depth > 8) return false;
      for (let i = 0; i < win.frames.length; i++) {
        let child, origin;
        try {
          child = win.frames[i];
          origin = child.origin;
        } catch (e) {
          continue;
        }
        if (origin !== self.origin || reachesOthers(child, depth + 1)) return true;
      }
      return false;
    }
    try {
      if (reachesOthers(self, 0)) return true;
      if (self.opener && self.opener.origin !== self.origin) return true;
    } catch (e) {
      // The opener is out of reach: another origin that shares nothing with us.
    }
    return false;
  }
})()
