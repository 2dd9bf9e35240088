// Argument checks as browsers make them: before a method runs, its arguments are matched against its
// parameters (optional ones may be left out or given as null), and a call that fits no reading
// throws at once with the parameter list in the browsers' own words. Runs after every other part.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.signatures = function (kit) {
    'use strict';
    const callback = 'optional function callback';
    const tab = 'optional integer tabId, ' + callback;
    const details = 'object details, ' + callback;
    const tabDetails = 'action.TabDetails details, ' + callback;
    const windowQuery = 'optional windows.QueryOptions queryOptions, ' + callback;
    const rules = 'optional declarativeNetRequest.GetRulesFilter filter, ' + callback;
    const table = {
      action: {
        disable: tab, enable: tab, isEnabled: tab, getUserSettings: callback,
        getBadgeBackgroundColor: tabDetails, getBadgeText: tabDetails, getBadgeTextColor: tabDetails,
        getPopup: tabDetails, getTitle: tabDetails, openPopup: 'optional action.OpenPopupOptions options, ' + callback,
        setBadgeBackgroundColor: details, setBadgeText: details, setBadgeTextColor: details, setIcon: details,
        setPopup: details, setTitle: details,
      },
      alarms: {
        clear: 'optional string name, ' + callback, clearAll: callback, get: 'optional string name, ' + callback,
        getAll: callback, create: 'optional string name, alarms.AlarmCreateInfo alarmInfo, ' + callback,
      },
      commands: { getAll: callback },
      contextMenus: {
        create: 'contextMenus.CreateProperties createProperties, ' + callback,
        remove: '[integer|string] menuItemId, ' + callback, removeAll: callback,
        update: '[integer|string] id, object updateProperties, ' + callback,
      },
      cookies: {
        get: 'cookies.CookieDetails details, ' + callback, getAll: details, getAllCookieStores: callback,
        remove: 'cookies.CookieDetails details, ' + callback, set: details,
      },
      declarativeNetRequest: {
        getAvailableStaticRuleCount: callback, getEnabledRulesets: callback,
        getDisabledRuleIds: 'declarativeNetRequest.GetDisabledRuleIdsOptions options, ' + callback,
        getDynamicRules: rules, getSessionRules: rules,
        getMatchedRules: 'optional declarativeNetRequest.MatchedRulesFilter filter, ' + callback,
        isRegexSupported: 'declarativeNetRequest.RegexOptions regexOptions, ' + callback,
        setExtensionActionOptions: 'declarativeNetRequest.ExtensionActionOptions options, ' + callback,
        testMatchOutcome: 'declarativeNetRequest.TestMatchRequestDetails request, ' + callback,
        updateDynamicRules: 'declarativeNetRequest.UpdateRuleOptions options, ' + callback,
        updateSessionRules: 'declarativeNetRequest.UpdateRuleOptions options, ' + callback,
        updateEnabledRulesets: 'declarativeNetRequest.UpdateRulesetOptions options, ' + callback,
        updateStaticRules: 'declarativeNetRequest.UpdateStaticRulesOptions options, ' + callback,
      },
      extension: {
        isAllowedFileSchemeAccess: callback, isAllowedIncognitoAccess: callback, setUpdateUrlData: 'string data',
      },
      i18n: {
        detectLanguage: 'string text, ' + callback, getAcceptLanguages: callback, getUILanguage: '',
        getMessage: 'string messageName, optional any substitutions, optional object options',
      },
      notifications: {
        clear: 'string notificationId, ' + callback, getAll: callback, getPermissionLevel: callback,
        create: 'optional string notificationId, notifications.NotificationOptions options, ' + callback,
        update: 'string notificationId, notifications.NotificationOptions options, ' + callback,
      },
      permissions: {
        contains: 'permissions.Permissions permissions, ' + callback, getAll: callback,
        remove: 'permissions.Permissions permissions, ' + callback,
        request: 'permissions.Permissions permissions, ' + callback,
      },
      runtime: {
        connect: 'optional string extensionId, optional object connectInfo', getManifest: '',
        getPlatformInfo: callback, getURL: 'string path', getVersion: '', openOptionsPage: callback, reload: '',
        sendMessage: 'optional string extensionId, any message, optional object options, ' + callback,
        setUninstallURL: 'string url, ' + callback,
      },
      scripting: {
        executeScript: 'scripting.ScriptInjection injection, ' + callback,
        insertCSS: 'scripting.CSSInjection injection, ' + callback,
        removeCSS: 'scripting.CSSInjection injection, ' + callback,
        getRegisteredContentScripts: 'optional scripting.ContentScriptFilter filter, ' + callback,
        registerContentScripts: 'array scripts, ' + callback,
        unregisterContentScripts: 'optional scripting.ContentScriptFilter filter, ' + callback,
        updateContentScripts: 'array scripts, ' + callback,
      },
      storage: {
        get: 'optional [string|array|object] keys, ' + callback, getKeys: callback, set: 'object items, ' + callback,
        remove: '[string|array] keys, ' + callback, clear: callback,
        getBytesInUse: 'optional [string|array] keys, ' + callback,
        setAccessLevel: 'object accessOptions, ' + callback,
      },
      tabs: {
        connect: 'integer tabId, optional object connectInfo', create: 'object createProperties, ' + callback,
        detectLanguage: tab, discard: tab, duplicate: 'integer tabId, ' + callback, get: 'integer tabId, ' + callback,
        getCurrent: callback, goBack: tab, goForward: tab, highlight: 'object highlightInfo, ' + callback,
        move: '[integer|array] tabIds, object moveProperties, ' + callback, query: 'object queryInfo, ' + callback,
        reload: 'optional integer tabId, optional object reloadProperties, ' + callback,
        remove: '[integer|array] tabIds, ' + callback,
        sendMessage: 'integer tabId, any message, optional object options, ' + callback,
        update: 'optional integer tabId, object updateProperties, ' + callback,
        captureVisibleTab: 'optional integer windowId, optional extensionTypes.ImageDetails options, ' + callback,
      },
      webNavigation: { getAllFrames: details, getFrame: details },
      windows: {
        create: 'optional object createData, ' + callback,
        get: 'integer windowId, ' + windowQuery, getAll: windowQuery, getCurrent: windowQuery,
        getLastFocused: windowQuery, remove: 'integer windowId, ' + callback,
        update: 'integer windowId, object updateInfo, ' + callback,
      },
    };

    const isObject = (v) => (v !== null && typeof v === 'object') || typeof v === 'function';
    const types = {
      any: (v) => v !== undefined,
      array: (v) => Array.isArray(v),
      boolean: (v) => typeof v === 'boolean',
      function: (v) => typeof v === 'function',
      integer: (v) => Number.isInteger(v) && v >= -2147483648 && v <= 2147483647,
      number: (v) => typeof v === 'number' && Number.isFinite(v),
      object: isObject,
      string: (v) => typeof v === 'string',
    };
    // "[integer|string]" is any of them; a named type ("windows.QueryOptions") is an object.
    function test(type) {
      if (type.startsWith('[')) {
        const choices = type.slice(1, -1).split('|').map(test);
        return (v) => choices.some((fits) => fits(v));
      }
      return types[type] || isObject;
    }
    function parameters(text) {
      return text ? text.split(', ').map((part) => {
        const words = part.split(' ');
        const optional = words[0] === 'optional';
        return { optional, fits: test(words[optional ? 1 : 0]) };
      }) : [];
    }
    // Some reading of `args` fills the parameters in order, optional ones skipped where they do not
    // fit; undefined and null stand for a left-out optional one, trailing undefineds for nothing.
    function matches(params, args, i, j) {
      if (j === params.length) return args.slice(i).every((v) => v === undefined);
      const p = params[j];
      if (i < args.length && (p.fits(args[i]) || (p.optional && args[i] == null)) && matches(params, args, i + 1, j + 1))
        return true;
      return p.optional && matches(params, args, i, j + 1);
    }
    function checked(name, signature, fn) {
      const params = parameters(signature);
      return function (...args) {
        if (!matches(params, args, 0, 0))
          throw new TypeError('Error in invocation of ' + name + '(' + signature + '): No matching signature.');
        return fn.apply(this, args);
      };
    }
    const { root } = kit;
    for (const space of Object.keys(table)) {
      const holders = space === 'storage' && root.storage
        ? ['local', 'sync', 'session', 'managed'].map((area) => root.storage[area])
        : [root[space]];
      for (const holder of holders) {
        if (!holder) continue;
        for (const method of Object.keys(table[space])) {
          // Only what the namespace has: asking a guarded one for a missing name would make it.
          if (!Reflect.has(holder, method) || typeof holder[method] !== 'function') continue;
          holder[method] = checked(space + '.' + method, table[space][method], holder[method]);
        }
      }
    }
  };
})();
