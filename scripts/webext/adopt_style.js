// Adds an extension style sheet to the document, after the page's own. The engine gives it its data
// in place of the marker on the last line: {css, guard}; with a guard (a frame spec for
// `__vanuExt.matchesFrame`) the sheet goes only to frames it matches.
(function (data) {
  'use strict';
  if (data.guard && !(globalThis.__vanuExt && __vanuExt.matchesFrame(data.guard))) return;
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
