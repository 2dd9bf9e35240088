// tabs.reload, goBack, goForward, captureVisibleTab and detectLanguage, and i18n.detectLanguage:
// what the engine does to a tab's web view and the language detector.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.tabView = function (kit) {
    'use strict';
    const isTab = (v) => v === undefined || v === null || Number.isInteger(v);
    const isObject = (v) => v === undefined || v === null || (typeof v === 'object' && !Array.isArray(v));
    // A method of optional leading arguments, checked as browsers check them: `checks` test each
    // argument in order; an argument that fails its test is taken as left out, and anything left
    // over is a bad call.
    function method(api, name, signature, checks, nativeApi) {
      return function (...args) {
        const callback = kit.popCallback(args);
        const sent = [];
        for (const check of checks) {
          if (args.length && check(args[0])) sent.push(args.shift());
          else sent.push(undefined);
        }
        if (args.length)
          throw new TypeError('Error in invocation of ' + api + '.' + name + '(' + signature + '): No matching signature.');
        return kit.answer(kit.call(nativeApi, name, sent.map((v) => (v === undefined ? null : kit.clone(v))))
          .then((v) => (v === null ? undefined : v)), callback);
      };
    }

    kit.root.i18n.detectLanguage = function (text, callback) {
      if (typeof text !== 'string' || (callback !== undefined && typeof callback !== 'function'))
        throw new TypeError('Error in invocation of i18n.detectLanguage(string text, optional function callback): ' +
          'No matching signature.');
      return kit.answer(kit.call('language', 'detect', [text]), callback);
    };

    if (kit.isContent || !kit.root.tabs) return;
    const tabs = kit.root.tabs;
    tabs.reload = method('tabs', 'reload',
      'optional integer tabId, optional object reloadProperties, optional function callback',
      [isTab, isObject], 'tabView');
    tabs.goBack = method('tabs', 'goBack', 'optional integer tabId, optional function callback', [isTab], 'tabView');
    tabs.goForward = method('tabs', 'goForward', 'optional integer tabId, optional function callback', [isTab],
      'tabView');
    tabs.captureVisibleTab = method('tabs', 'captureVisibleTab',
      'optional integer windowId, optional extensionTypes.ImageDetails options, optional function callback',
      [isTab, isObject], 'tabView');
    tabs.detectLanguage = method('tabs', 'detectLanguage', 'optional integer tabId, optional function callback',
      [isTab], 'tabView');
  };
})();
