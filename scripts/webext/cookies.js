// chrome.cookies for extensions that ask for it: the app's own cookie store.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.cookies = function (kit) {
    'use strict';
    if (kit.isContent || !kit.permissions.has('cookies')) return;
    const details = (method, required) => (info) => {
      if (!info || typeof info !== 'object' || required.some((key) => typeof info[key] !== 'string'))
        throw new TypeError('Error in invocation of cookies.' + method +
          '(object details, optional function callback): No matching signature.');
      return [kit.clone(info)];
    };
    const native = (method, required) => {
      const shape = details(method, required);
      // Bad argument types throw at the call, as in a browser.
      return function (...args) {
        const callback = kit.popCallback(args);
        const sent = shape(args[0]);
        // get and remove answer null for no cookie, as browsers do.
        return kit.answer(kit.call('cookies', method, sent), callback);
      };
    };
    kit.root.cookies = kit.guarded('cookies', {
      get: native('get', ['url', 'name']),
      getAll: native('getAll', []),
      set: native('set', ['url']),
      remove: native('remove', ['url', 'name']),
      getAllCookieStores: kit.native('cookies', 'getAllCookieStores', () => []),
      onChanged: kit.event('cookies.onChanged'),
      SameSiteStatus: { NO_RESTRICTION: 'no_restriction', LAX: 'lax', STRICT: 'strict', UNSPECIFIED: 'unspecified' },
      OnChangedCause: { EVICTED: 'evicted', EXPIRED: 'expired', EXPLICIT: 'explicit', EXPIRED_OVERWRITE: 'expired_overwrite',
        OVERWRITE: 'overwrite' },
    });
  };
})();
