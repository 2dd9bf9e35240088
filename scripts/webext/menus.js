// contextMenus (and menus, as one browser names it): items for the web view's own right-click menu.
// create answers with the item's id at once, as browsers do; the engine keeps the items.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.menus = function (kit) {
    'use strict';
    const { manifest, mv, isContent, root, events, Event, guarded, answer, call, clone } = kit;
    if (isContent || !(kit.permissions.has('contextMenus') || kit.permissions.has('menus'))) return;
    const background = manifest.background || {};
    // Where the background can go to sleep, items outlive it, so they must name themselves and
    // cannot carry a function.
    const lazy = mv === 3 || background.persistent === false;
    const onClicked = new Event();
    const onclicks = new Map();  // item id -> the onclick given in this world
    events['contextMenus.onClicked'] = {
      _fire(info, tab) {
        const own = onclicks.get(String(info && info.menuItemId));
        if (own) {
          try {
            own(info, tab);
          } catch (e) {
            console.error(e);
          }
        }
        onClicked._fire(info, tab);
      },
    };
    let nextId = 1;
    const properties = (props) => {
      const out = clone(Object.assign({}, props));
      delete out.onclick;
      return out;
    };
    // A failure with no callback to hear it is printed, as browsers print an unchecked lastError.
    const settle = (promise, callback) => {
      if (typeof callback === 'function') return answer(promise, callback);
      promise.catch((e) => console.error('Unchecked runtime.lastError: ' + (e && e.message)));
      return undefined;
    };
    function create(props, callback) {
      if (!props || typeof props !== 'object') throw new TypeError('Error in invocation of contextMenus.create: No matching signature.');
      const sent = properties(props);
      let failure = null;
      if (sent.id === undefined) {
        if (lazy) failure = 'Extensions using event pages or Service Workers must pass an id parameter to chrome.contextMenus.create';
        else sent.id = nextId++;
      }
      if (props.onclick !== undefined && lazy)
        failure = 'Extensions using event pages or Service Workers cannot pass an onclick parameter to chrome.contextMenus.create. Instead, use the chrome.contextMenus.onClicked event.';
      const result = failure ? Promise.reject(new Error(failure)) : call('contextMenus', 'create', [sent]);
      const id = sent.id;
      if (!failure && typeof props.onclick === 'function')
        result.then(() => onclicks.set(String(id), props.onclick), () => {});
      settle(result.then(() => undefined), callback);
      return id;
    }
    function update(id, props, callback) {
      const sent = properties(props || {});
      const promise = call('contextMenus', 'update', [clone(id), sent]).then(() => {
        if (props && typeof props.onclick === 'function') onclicks.set(String(id), props.onclick);
        return undefined;
      });
      return typeof callback === 'function' ? answer(promise, callback) : promise;
    }
    function remove(id, callback) {
      const promise = call('contextMenus', 'remove', [clone(id)]).then(() => {
        onclicks.delete(String(id));
        return undefined;
      });
      return typeof callback === 'function' ? answer(promise, callback) : promise;
    }
    function removeAll(callback) {
      const promise = call('contextMenus', 'removeAll', []).then(() => {
        onclicks.clear();
        return undefined;
      });
      return typeof callback === 'function' ? answer(promise, callback) : promise;
    }
    const api = guarded('contextMenus', {
      create,
      update,
      remove,
      removeAll,
      onClicked,
      ACTION_MENU_TOP_LEVEL_LIMIT: 6,
      ContextType: {
        ALL: 'all', PAGE: 'page', FRAME: 'frame', SELECTION: 'selection', LINK: 'link', EDITABLE: 'editable',
        IMAGE: 'image', VIDEO: 'video', AUDIO: 'audio', LAUNCHER: 'launcher', BROWSER_ACTION: 'browser_action',
        PAGE_ACTION: 'page_action', ACTION: 'action',
      },
      ItemType: { NORMAL: 'normal', CHECKBOX: 'checkbox', RADIO: 'radio', SEPARATOR: 'separator' },
    });
    root.contextMenus = api;
    root.menus = api;
  };
})();
