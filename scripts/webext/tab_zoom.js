// tabs.getZoom, setZoom, getZoomSettings and setZoomSettings: the app's own zoom of a tab.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.tabZoom = function (kit) {
    'use strict';
    if (kit.isContent || !kit.root.tabs) return;
    const isTab = (v) => v === undefined || v === null || Number.isInteger(v);
    // (tabId?, value?) as browsers read them: a lone argument that is not a tab id is the value.
    function method(name, signature, isValue) {
      return function (...args) {
        const callback = kit.popCallback(args);
        if (args.length === 1 && isValue && !(isTab(args[0]) && !isValue(args[0]))) args.unshift(null);
        const [tabId, value] = args;
        if (args.length > (isValue ? 2 : 1) || !isTab(tabId) || (isValue && !isValue(value)))
          throw new TypeError('Error in invocation of tabs.' + name + '(' + signature + '): No matching signature.');
        const sent = [tabId === undefined ? null : tabId];
        if (isValue) sent.push(kit.clone(value));
        return kit.answer(kit.call('tabZoom', name, sent).then((v) => (v === null ? undefined : v)), callback);
      };
    }
    const tabs = kit.root.tabs;
    tabs.getZoom = method('getZoom', 'optional integer tabId, optional function callback');
    tabs.setZoom = method('setZoom', 'optional integer tabId, number zoomFactor, optional function callback',
      (v) => typeof v === 'number');
    tabs.getZoomSettings = method('getZoomSettings', 'optional integer tabId, optional function callback');
    tabs.setZoomSettings = method('setZoomSettings',
      'optional integer tabId, tabs.ZoomSettings zoomSettings, optional function callback',
      (v) => v !== null && typeof v === 'object');
    tabs.ZoomSettingsMode = { AUTOMATIC: 'automatic', MANUAL: 'manual', DISABLED: 'disabled' };
    tabs.ZoomSettingsScope = { PER_ORIGIN: 'per-origin', PER_TAB: 'per-tab' };
  };
})();
