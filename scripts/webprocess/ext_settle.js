// Settles what a script an extension ran in a frame gave: `done(succeeded, text)` gets the value as
// JSON text (promises awaited; what JSON cannot carry is null), or the error's text.
(function (value, done) {
  'use strict';
  const json = (v) => { const text = JSON.stringify(v); return text === undefined ? 'null' : text; };
  const fail = (e) => done(false, String(e && e.message !== undefined ? e.message : e));
  if (value && typeof value.then === 'function') {
    Promise.resolve(value).then((v) => { try { done(true, json(v)); } catch (e) { fail(e); } }, fail);
    return;
  }
  try { done(true, json(value)); } catch (e) { fail(e); }
})
