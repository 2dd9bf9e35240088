// Hands an event to the listeners of a frame's extension world: `done(listened, text)` gets the
// listeners' answer as JSON text, or the error text when the world has no listeners here.
(function (name, args, done) {
  'use strict';
  const ext = globalThis.__vanuExt;
  if (!ext) { done(false, 'No receiver'); return; }
  Promise.resolve(ext.dispatch(name, JSON.parse(args))).then(
    (value) => done(true, JSON.stringify(value === undefined ? null : value)),
    (error) => done(false, String(error && error.message ? error.message : error)));
})
