// Reports a document's load stages for navigation events, from a world of the engine's own: the
// page's listeners, and what it does to its globals, cannot stop these.
(function (report, top) {
  'use strict';
  const here = () => String(location.href);
  document.addEventListener('DOMContentLoaded', () => report('dom', here()), { once: true });
  addEventListener('load', () => report('completed', here()), { once: true });
  // The top frame's address changes are the UI process's to see; a subframe's only show here.
  if (!top) addEventListener('hashchange', () => report('fragment', here()));
})
