// chrome.webNavigation for extensions that ask for it: the engine tells every load stage of every
// tab's frames; each listener hears those its `url` filters let through.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.webNavigation = function (kit) {
    'use strict';
    if (kit.isContent || !kit.permissions.has('webNavigation')) return;

    // --- UrlFilter, as the browsers read it ---
    const textKeys = ['hostContains', 'hostEquals', 'hostPrefix', 'hostSuffix', 'pathContains', 'pathEquals',
      'pathPrefix', 'pathSuffix', 'queryContains', 'queryEquals', 'queryPrefix', 'querySuffix', 'urlContains',
      'urlEquals', 'urlPrefix', 'urlSuffix', 'urlMatches', 'originAndPathMatches'];
    const compare = {
      Contains: (value, part) => value.includes(part),
      Equals: (value, part) => value === part,
      Prefix: (value, part) => value.startsWith(part),
      Suffix: (value, part) => value.endsWith(part),
    };
    const defaultPorts = { 'http:': 80, 'https:': 443, 'ws:': 80, 'wss:': 443, 'ftp:': 21 };

    function invalid(where, why) {
      return new TypeError('Error in invocation of ' + where + ': ' + why);
    }
    // Checks a filter list once, at addListener, and makes its matcher.
    function compileFilters(where, filters) {
      if (filters === undefined || filters === null) return null;
      if (typeof filters !== 'object' || Array.isArray(filters)) throw invalid(where, 'filters must be an object.');
      if (filters.url === undefined) return null;
      if (!Array.isArray(filters.url)) throw invalid(where, "Property 'url': expected an array.");
      const compiled = filters.url.map((filter, index) => {
        const at = "Property 'url." + index + "': ";
        if (!filter || typeof filter !== 'object' || Array.isArray(filter)) throw invalid(where, at + 'expected an object.');
        const out = {};
        for (const key of Object.keys(filter)) {
          const value = filter[key];
          if (textKeys.includes(key)) {
            if (typeof value !== 'string') throw invalid(where, at + "'" + key + "' must be a string.");
            if (key === 'urlMatches' || key === 'originAndPathMatches') {
              try {
                out[key] = new RegExp(value);
              } catch (e) {
                throw invalid(where, at + "'" + key + "' is not a valid regular expression.");
              }
            } else {
              out[key] = key.startsWith('host') ? value.toLowerCase() : value;
            }
          } else if (key === 'schemes') {
            if (!Array.isArray(value) || value.some((s) => typeof s !== 'string'))
              throw invalid(where, at + "'schemes' must be an array of strings.");
            out.schemes = value.map((s) => s.toLowerCase());
          } else if (key === 'ports') {
            const range = (p) => Array.isArray(p) && p.length === 2 && p.every(Number.isInteger);
            if (!Array.isArray(value) || !value.every((p) => Number.isInteger(p) || range(p)))
              throw invalid(where, at + "'ports' must hold port numbers and [low, high] ranges.");
            out.ports = value.map((p) => (Array.isArray(p) ? p.slice() : [p, p]));
          } else {
            throw invalid(where, at + "unknown key '" + key + "'.");
          }
        }
        return out;
      });
      return (url) => compiled.some((filter) => urlMatches(filter, url));
    }

    function urlMatches(filter, text) {
      let url;
      try {
        url = new URL(text);
      } catch (e) {
        return false;
      }
      const whole = url.href.split('#')[0];
      const parts = {
        host: '.' + url.hostname,
        path: url.pathname,
        query: url.search.replace(/^\?/, ''),
        url: whole,
      };
      for (const key of Object.keys(filter)) {
        const expected = filter[key];
        if (key === 'schemes') {
          if (!expected.includes(url.protocol.slice(0, -1))) return false;
        } else if (key === 'ports') {
          const port = url.port ? Number(url.port) : defaultPorts[url.protocol];
          if (port === undefined || !expected.some(([low, high]) => port >= low && port <= high)) return false;
        } else if (key === 'urlMatches') {
          if (!expected.test(whole)) return false;
        } else if (key === 'originAndPathMatches') {
          if (!expected.test(whole.split('?')[0])) return false;
        } else {
          const [, part, how] = /^(host|path|query|url)(Contains|Equals|Prefix|Suffix)$/.exec(key);
          // hostContains sees a dot before the host, so that '.foo' finds a component's start.
          const value = part === 'host' && how !== 'Contains' ? url.hostname : parts[part];
          if (!compare[how](value, expected)) return false;
        }
      }
      return true;
    }

    // --- events, with their filters ---
    function navigationEvent(name) {
      const where = 'webNavigation.' + name + '.addListener(function callback, optional object filters)';
      const event = new kit.Event();
      const filters = new Map();
      const add = event.addListener;
      event.addListener = function (fn, given) {
        if (typeof fn !== 'function') throw invalid(where, 'No matching signature.');
        const matcher = compileFilters(where, given);
        add.call(this, fn);
        filters.set(fn, matcher);
      };
      const remove = event.removeListener;
      event.removeListener = function (fn) {
        remove.call(this, fn);
        filters.delete(fn);
      };
      kit.events['webNavigation.' + name] = {
        _fire(details) {
          for (const fn of event._listeners.slice()) {
            const matcher = filters.get(fn);
            if (matcher && !matcher(details && details.url)) continue;
            try {
              fn(kit.clone(details));
            } catch (e) {
              console.error(e);
            }
          }
        },
      };
      return event;
    }

    const namespace = {};
    for (const name of ['onBeforeNavigate', 'onCommitted', 'onDOMContentLoaded', 'onCompleted', 'onErrorOccurred',
      'onCreatedNavigationTarget', 'onReferenceFragmentUpdated', 'onTabReplaced', 'onHistoryStateUpdated'])
      namespace[name] = navigationEvent(name);
    const method = (name) => function (...args) {
      const callback = kit.popCallback(args);
      const details = args[0];
      if (args.length !== 1 || !details || typeof details !== 'object' || Array.isArray(details))
        throw invalid('webNavigation.' + name + '(object details, optional function callback)', 'No matching signature.');
      return kit.answer(kit.call('webNavigation', name, [kit.clone(details)]), callback);
    };
    namespace.getFrame = method('getFrame');
    namespace.getAllFrames = method('getAllFrames');
    namespace.TransitionType = {
      LINK: 'link', TYPED: 'typed', AUTO_BOOKMARK: 'auto_bookmark', AUTO_SUBFRAME: 'auto_subframe',
      MANUAL_SUBFRAME: 'manual_subframe', GENERATED: 'generated', START_PAGE: 'start_page', FORM_SUBMIT: 'form_submit',
      RELOAD: 'reload', KEYWORD: 'keyword', KEYWORD_GENERATED: 'keyword_generated',
    };
    namespace.TransitionQualifier = {
      CLIENT_REDIRECT: 'client_redirect', SERVER_REDIRECT: 'server_redirect', FORWARD_BACK: 'forward_back',
      FROM_ADDRESS_BAR: 'from_address_bar',
    };
    kit.root.webNavigation = kit.guarded('webNavigation', namespace);
  };
})();
