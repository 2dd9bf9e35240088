// Whether this document's idle scripts still have to run (a page back from the page cache keeps its
// world): marks the document and answers true the first time only.
Object.prototype.hasOwnProperty.call(globalThis, '__vanuIdleRan') ? false :
  (Object.defineProperty(globalThis, '__vanuIdleRan', { value: true }), true);
