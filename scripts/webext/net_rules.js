// chrome.declarativeNetRequest for extensions that ask for it: the engine turns the rules into the
// content filter WebKit applies; arguments of the wrong shape throw here, as in a browser.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.netRules = function (kit) {
    'use strict';
    if (kit.isContent || !(kit.permissions.has('declarativeNetRequest') ||
        kit.permissions.has('declarativeNetRequestWithHostAccess'))) return;
    const RESOURCE_TYPES = ['main_frame', 'sub_frame', 'stylesheet', 'script', 'image', 'font', 'object',
      'xmlhttprequest', 'ping', 'csp_report', 'media', 'websocket', 'webtransport', 'webbundle', 'other'];
    const ACTIONS = ['allow', 'allowAllRequests', 'block', 'modifyHeaders', 'redirect', 'upgradeScheme'];
    const typeOf = (v) => v === null ? 'null' : Array.isArray(v) ? 'array' : Number.isInteger(v) ? 'integer' : typeof v;
    class Bad extends Error {}
    const at = (kind, name, inner) => {
      throw new Bad('Error at ' + kind + ' ' + (kind === 'index' ? name : "'" + name + "'") + ': ' + inner);
    };
    function expect(value, type, where) {
      const found = typeOf(value);
      const fits = type === 'number' ? typeof value === 'number' : found === type;
      if (!fits) where('Invalid type: expected ' + type + ', found ' + found + '.');
    }
    function check(object, key, type, required, inner) {
      const where = (text) => at('property', key, text);
      if (object[key] === undefined) {
        if (required) where('Property is required.');
        return;
      }
      expect(object[key], type, where);
      if (inner) {
        try {
          inner(object[key]);
        } catch (e) {
          if (e instanceof Bad) where(e.message);
          throw e;
        }
      }
    }
    const oneOf = (values) => (v) => {
      if (!values.includes(v)) throw new Bad('Value must be one of ' + values.join(', ') + '.');
    };
    const listOf = (type, item) => (list) => list.forEach((v, i) => {
      try {
        expect(v, type, (text) => { throw new Bad(text); });
        if (item) item(v);
      } catch (e) {
        if (e instanceof Bad) at('index', i, e.message);
        throw e;
      }
    });
    function checkRule(rule) {
      expect(rule, 'object', (text) => { throw new Bad(text.replace('object', 'declarativeNetRequest.Rule')); });
      check(rule, 'id', 'integer', true);
      check(rule, 'priority', 'integer', false);
      check(rule, 'action', 'object', true, (action) => check(action, 'type', 'string', true, oneOf(ACTIONS)));
      check(rule, 'condition', 'object', true, (condition) => {
        for (const key of ['urlFilter', 'regexFilter']) check(condition, key, 'string', false);
        check(condition, 'isUrlFilterCaseSensitive', 'boolean', false);
        check(condition, 'domainType', 'string', false, oneOf(['firstParty', 'thirdParty']));
        for (const key of ['requestDomains', 'excludedRequestDomains', 'initiatorDomains', 'excludedInitiatorDomains'])
          check(condition, key, 'array', false, listOf('string'));
        for (const key of ['resourceTypes', 'excludedResourceTypes'])
          check(condition, key, 'array', false, listOf('string', oneOf(RESOURCE_TYPES)));
      });
    }
    // A method whose one argument is checked by `shape` (which returns what is sent).
    const method = (name, signature, shape) => function (...args) {
      const callback = kit.popCallback(args);
      const invalid = (text) => new TypeError('Error in invocation of declarativeNetRequest.' + name + '(' + signature +
        ', optional function callback): ' + text);
      if (args.length > 1) throw invalid('No matching signature.');
      let sent;
      try {
        sent = shape(args[0]);
      } catch (e) {
        if (e instanceof Bad) throw invalid(e.message);
        throw e;
      }
      return kit.answer(kit.call('declarativeNetRequest', name, [sent]).then((v) => (v === null ? undefined : v)),
        callback);
    };
    const object = (param, inner) => (value) => {
      if (value === undefined || value === null) value = {};
      try {
        expect(value, 'object', (text) => { throw new Bad(text); });
        inner(value);
      } catch (e) {
        if (e instanceof Bad) at('parameter', param, e.message);
        throw e;
      }
      return kit.clone(value);
    };
    const updateRules = (name, type) => method(name, type + ' options', object('options', (options) => {
      check(options, 'removeRuleIds', 'array', false, listOf('integer'));
      check(options, 'addRules', 'array', false, (rules) => rules.forEach((rule, i) => {
        try {
          checkRule(rule);
        } catch (e) {
          if (e instanceof Bad) at('index', i, e.message);
          throw e;
        }
      }));
    }));
    const getRules = (name) => method(name, 'optional declarativeNetRequest.GetRulesFilter filter',
      object('filter', (filter) => check(filter, 'ruleIds', 'array', false, listOf('integer'))));
    const nothing = (name) => method(name, '', (value) => {
      if (value !== undefined) throw new Bad('No matching signature.');
      return null;
    });
    const constants = {
      MAX_NUMBER_OF_STATIC_RULESETS: 100, MAX_NUMBER_OF_ENABLED_STATIC_RULESETS: 50,
      MAX_NUMBER_OF_DYNAMIC_RULES: 30000, MAX_NUMBER_OF_UNSAFE_DYNAMIC_RULES: 5000,
      MAX_NUMBER_OF_SESSION_RULES: 5000, MAX_NUMBER_OF_UNSAFE_SESSION_RULES: 5000,
      MAX_NUMBER_OF_REGEX_RULES: 1000, GUARANTEED_MINIMUM_STATIC_RULES: 30000,
      DYNAMIC_RULESET_ID: '_dynamic', SESSION_RULESET_ID: '_session',
      GETMATCHEDRULES_QUOTA_INTERVAL: 10, MAX_GETMATCHEDRULES_CALLS_PER_INTERVAL: 20,
    };
    const enumOf = (values) => Object.freeze(Object.fromEntries(values.map((v) => [v.replace(/[A-Z]/g, (c) => '_' + c)
      .toUpperCase(), v])));
    kit.root.declarativeNetRequest = kit.guarded('declarativeNetRequest', Object.assign({
      updateDynamicRules: updateRules('updateDynamicRules', 'declarativeNetRequest.UpdateRuleOptions'),
      getDynamicRules: getRules('getDynamicRules'),
      updateSessionRules: updateRules('updateSessionRules', 'declarativeNetRequest.UpdateRuleOptions'),
      getSessionRules: getRules('getSessionRules'),
      updateEnabledRulesets: method('updateEnabledRulesets', 'declarativeNetRequest.UpdateRulesetOptions options',
        object('options', (options) => {
          for (const key of ['enableRulesetIds', 'disableRulesetIds']) check(options, key, 'array', false, listOf('string'));
        })),
      getEnabledRulesets: nothing('getEnabledRulesets'),
      getAvailableStaticRuleCount: nothing('getAvailableStaticRuleCount'),
      isRegexSupported: method('isRegexSupported', 'declarativeNetRequest.RegexOptions regexOptions',
        object('regexOptions', (options) => {
          check(options, 'regex', 'string', true);
          check(options, 'isCaseSensitive', 'boolean', false);
          check(options, 'requireCapturing', 'boolean', false);
        })),
      RuleActionType: enumOf(ACTIONS),
      ResourceType: enumOf(RESOURCE_TYPES),
      DomainType: enumOf(['firstParty', 'thirdParty']),
    }, constants));
  };
})();
