// A document's id, kept in a world of the engine's own whose global lives exactly as long as the
// document: the first asker's `fresh` id stays the document's.
(function (fresh) {
  'use strict';
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuDocumentId'))
    Object.defineProperty(globalThis, '__vanuDocumentId', { value: fresh });
  return globalThis.__vanuDocumentId;
})
