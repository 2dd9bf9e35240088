// scripting.registerContentScripts and the calls beside it, for extensions with the "scripting"
// permission: the engine checks and keeps the scripts, and injects them as the manifest's.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.registeredScripts = function (kit) {
    'use strict';
    const scripting = kit.root.scripting;
    if (kit.isContent || !kit.permissions.has('scripting') || !scripting) return;
    // Arguments go as they are (the engine words what is wrong with them); undefined ones as null.
    const sent = (...args) => args.map((a) => (a === undefined ? null : kit.clone(a)));
    for (const method of ['registerContentScripts', 'getRegisteredContentScripts', 'updateContentScripts',
      'unregisterContentScripts'])
      scripting[method] = kit.native('scripting', method, sent);
  };
})();
