// The function that watches document.domain in a frame, before any page script runs: after each
// successful change it calls `note(document)` with the document whose domain changed, so the top
// document that relaxed its domain is marked as shared for the rest of its life (see
// webprocess/extension.cpp, note_domain_set). The engine's setter stays reachable only through
// this wrapper.
(function (note) {
  'use strict';
  const proto = globalThis.Document && Document.prototype;
  const descriptor = proto && Object.getOwnPropertyDescriptor(proto, 'domain');
  if (!descriptor || typeof descriptor.set !== 'function') return;
  const engineSet = descriptor.set, apply = Reflect.apply;
  const set = Object.getOwnPropertyDescriptor({
    set domain(value) {
      apply(engineSet, this, [value]);
      note(this);
    },
  }, 'domain').set;
  Object.defineProperty(proto, 'domain', {
    get: descriptor.get, set, enumerable: descriptor.enumerable, configurable: descriptor.configurable,
  });
})
