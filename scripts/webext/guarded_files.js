// Runs the files of a content-script entry whose frames WebKit cannot pick by itself (ports,
// globs, about:blank frames, idle scripts in frames). The engine gives it its data in place of the
// marker on the last line: {spec, files: [{url, text}], main}. The web process judges the frame with
// the engine's own matcher and runs each file unchanged, in this world's global scope (the page's
// own with `main`), as the file it is (`__vanuFrame`, webprocess/content_worlds.cpp).
(function (data) {
  'use strict';
  const frame = globalThis.__vanuFrame;
  if (!frame) return;
  let creator = '';
  try { creator = String((globalThis.parent !== globalThis ? parent : opener).location.href); } catch (e) { /* none */ }
  if (!frame.matches(data.spec, creator)) return;
  for (const file of data.files) {
    // One file's error stops only that file, as with scripts of a page.
    try {
      if (data.main) frame.evaluateInPage(file.url, file.text); else frame.evaluate(file.url, file.text);
    } catch (e) {
      if (typeof reportError === 'function') reportError(e); else console.error(e);
    }
  }
})(/*@data*/null);
