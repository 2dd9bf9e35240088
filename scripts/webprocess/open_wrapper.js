// The function that wraps the engine's window.open in a frame, before any page script keeps a copy
// of it: `note(state, width, height)` tells the UI process whether the features ask for a size, and
// which (state 1), that they ask for none (0), or that the call is over (-1).
(function (note) {
  'use strict';
  const engineOpen = globalThis.open;
  if (typeof engineOpen !== 'function') return;
  const apply = Reflect.apply, S = String, parse = parseInt;
  function requestedSize(features) {
    const size = { width: 0, height: 0 };
    if (features === undefined || features === null) return size;
    const pieces = S(features).toLowerCase().replace(/\s*=\s*/g, '=').split(/[\s,]+/);
    for (const piece of pieces) {
      const eq = piece.indexOf('=');
      if (eq <= 0) continue;
      const key = piece.slice(0, eq), value = parse(piece.slice(eq + 1), 10);
      if (!(value > 0)) continue;
      if (key === 'width' || key === 'innerwidth') size.width = value;
      if (key === 'height' || key === 'innerheight') size.height = value;
    }
    return size;
  }
  const open = function open(url, target, features) {
    let size = null;
    // A page that broke the string built-ins leaves the decision to the engine's own geometry.
    try { size = requestedSize(features); } catch (e) { size = null; }
    if (size) note(size.width > 0 || size.height > 0 ? 1 : 0, size.width, size.height);
    else note(-1, 0, 0);
    try { return apply(engineOpen, this, arguments); } finally { note(-1, 0, 0); }
  };
  globalThis.open = open;
})
