// The function that builds window.__VANU_INTERNALS__ from the native functions the web-process
// extension gives it. It runs before any page script of the document, so the built-ins it keeps are
// the engine's own. A popup's window object outlives its first about:blank document when the next
// one is of the same origin; the bridge made for the blank document, fixed and unchangeable, serves
// that one too.
(function (nativeInvoke, nativePasskey, nativeLabel) {
  'use strict';
  if (Object.getOwnPropertyDescriptor(globalThis, '__VANU_INTERNALS__')) return;
  const P = Promise, stringify = JSON.stringify, S = String;
  const define = Object.defineProperty, freeze = Object.freeze, create = Object.create;
  function text(value) {
    try { return S(value && value.message !== undefined ? value.message : value); } catch (e) { return 'error'; }
  }
  function invoke(command, args, options) {
    return new P(function (resolve, reject) {
      let name, json;
      try {
        name = S(command);
        json = args === undefined || args === null ? '{}' : stringify(args);
      } catch (e) {
        reject('Invalid arguments for command ' + (name === undefined ? '' : name) + ': ' + text(e));
        return;
      }
      if (typeof json !== 'string') json = '{}';
      nativeInvoke(name, json, resolve, reject);
    });
  }
  function postPasskey(body) {
    return new P(function (resolve, reject) {
      const isText = typeof body === 'string';
      nativePasskey(isText, isText ? body : '', resolve, reject);
    });
  }
  const internals = freeze(create(null, {
    invoke: { value: invoke, enumerable: true },
    postPasskey: { value: postPasskey, enumerable: true },
    label: { get: function () { return nativeLabel(); }, enumerable: true }
  }));
  define(globalThis, '__VANU_INTERNALS__', { value: internals, enumerable: false, writable: false, configurable: false });
})
