// Adds an extension style sheet to the document, after the page's own. The engine gives it its data
// in place of the marker on the last line: {css, guard}; with a guard (a frame spec, judged by the
// web process: `__vanuFrame`, webprocess/content_worlds.cpp) the sheet goes only to frames it
// matches.
(function (data) {
  'use strict';
  if (data.guard) {
    let creator = '';
    try { creator = String((globalThis.parent !== globalThis ? parent : opener).location.href); } catch (e) { /* none */ }
    if (!(globalThis.__vanuFrame && __vanuFrame.matches(data.guard, creator))) return;
  }
  try {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(data.css);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  } catch (e) {
    const style = document.createElement('style');
    style.textContent = data.css;
    (document.head || document.documentElement).appendChild(style);
  }
})(/*@data*/null);
