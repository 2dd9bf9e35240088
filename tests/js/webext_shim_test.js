// The extension API shim's own logic, run in node against a recording stand-in for the engine's
// __vanuExt: argument forms, callbacks and lastError, events, messages and the i18n table.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

// Values made in the shim's realm, compared by content.
const plain = (v) => JSON.parse(JSON.stringify(v));

// The shim, then the namespaces in files of their own, as the engine joins them.
const folder = path.join(__dirname, '../../scripts/webext');
const read = (f) => fs.readFileSync(path.join(folder, f), 'utf8');
const parts = fs.readdirSync(folder).filter((f) => f.endsWith('.js') && read(f).includes('__vanuExtParts.'));
const source = ['api_shim.js', ...parts.sort()].map(read).join('\n');

// A world with the shim loaded. `answers(api, method, args)` gives the native answer (a value, or
// throws for a rejection).
function world({ kind = 'background', manifest = { manifest_version: 3, name: 'x', version: '1' }, answers,
  globals = {} } = {}) {
  const calls = [];
  const listeners = [];
  const ext = {
    id: 'ext-id',
    baseURL: 'webkit-extension://label/',
    kind,
    manifest,
    uiLanguage: 'en-US',
    data: {
      uiLocale: 'en_US',
      messages: {
        greeting: { message: 'Hi $WHO$, $1 and $$ $2', placeholders: { who: '$1!' } },
      },
    },
    call(api, method, args) {
      calls.push([api, method, args]);
      try {
        return Promise.resolve(answers ? answers(api, method, args) : null);
      } catch (e) {
        return Promise.reject(new Error(e.message));
      }
    },
    addListener(fn) { listeners.push(fn); },
  };
  const sandbox = { __vanuExt: ext, console, crypto: globalThis.crypto, Promise, setTimeout, ...globals };
  sandbox.globalThis = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(source, sandbox);
  const dispatch = (name, args) => listeners.map((fn) => fn(name, args)).find((v) => v !== undefined);
  return { chrome: sandbox.chrome, browser: sandbox.browser, calls, dispatch };
}

test('runtime.sendMessage takes the forms extensions use', async () => {
  const w = world({ answers: () => ({ responded: true, value: 'ok' }) });
  assert.strictEqual(await w.browser.runtime.sendMessage('plain'), 'ok');
  assert.strictEqual(await w.browser.runtime.sendMessage({ a: 1 }, {}), 'ok');
  assert.strictEqual(await w.browser.runtime.sendMessage('ext-id', { a: 2 }), 'ok');
  assert.strictEqual(await w.browser.runtime.sendMessage(null, { a: 3 }, {}), 'ok');
  await assert.rejects(w.browser.runtime.sendMessage('other-ext', { a: 4 }), /Receiving end does not exist/);
  assert.deepStrictEqual(plain(w.calls.map((c) => c[2][0])), ['plain', { a: 1 }, { a: 2 }, { a: 3 }]);
});

test('callbacks get lastError only while they run', async () => {
  const w = world({ answers: (api, method) => { if (method === 'get') throw new Error('No tab with id: 5.'); return null; } });
  const seen = await new Promise((resolve) => w.chrome.tabs.get(5, (tab) =>
    resolve({ tab, message: w.chrome.runtime.lastError && w.chrome.runtime.lastError.message })));
  assert.strictEqual(seen.tab, undefined);
  assert.strictEqual(seen.message, 'No tab with id: 5.');
  assert.strictEqual(w.chrome.runtime.lastError, undefined);
  assert.strictEqual(w.chrome.tabs.get(5, () => {}), undefined, 'a call with a callback gives no promise');
});

test('names browsers define are there, or say they are not supported; others are undefined', async () => {
  const v3 = { manifest_version: 3, name: 'x', version: '1', permissions: ['storage'] };
  const v2 = { manifest_version: 2, name: 'x', version: '1', permissions: ['storage'] };
  const worker = world({ manifest: v3 }).browser;
  const page = world({ manifest: v3, globals: { document: {} } }).browser;
  const v2Page = world({ manifest: v2, globals: { document: {} } }).browser;
  const content = world({ kind: 'content', manifest: v3 }).browser;
  const bare = world({ manifest: { manifest_version: 3, name: 'x', version: '1', permissions: ['bookmarks'] } }).browser;
  const kind = (ns, name) => {
    const value = ns && ns[name];
    if (value === undefined) return 'undefined';
    if (typeof value === 'object' && typeof value.addListener === 'function') return 'event';
    return typeof value;
  };
  // [world, namespace path, name, what it is there]
  const cases = [
    [worker, 'runtime', 'getBackgroundPage', 'undefined'],
    [page, 'runtime', 'getBackgroundPage', 'function'],
    [v2Page, 'extension', 'getViews', 'function'],
    [worker, 'runtime', 'reload', 'function'],
    [worker, 'runtime', 'onSuspendCanceled', 'event'],
    [worker, 'runtime', 'noSuchThing', 'undefined'],
    [worker, 'runtime', 'onSomething', 'undefined'],
    [worker, 'tabs', 'then', 'undefined'],
    [worker, 'tabs', 'executeScript', 'undefined'],
    [v2Page, 'tabs', 'executeScript', 'function'],
    [content, 'runtime', 'getPlatformInfo', 'undefined'],
    [content, 'runtime', 'getVersion', 'function'],
    [worker, 'extension', 'isAllowedIncognitoAccess', 'function'],
    [content, 'extension', 'isAllowedIncognitoAccess', 'undefined'],
    [worker, 'extension', 'inIncognitoContext', 'boolean'],
    [worker, 'storage.session', 'setAccessLevel', 'function'],
    [content, 'storage.session', 'setAccessLevel', 'function'],
    [worker, 'tabs', 'TAB_ID_NONE', 'number'],
    [worker, 'tabs', 'TabStatus', 'object'],
    [worker, 'windows', 'WINDOW_ID_CURRENT', 'number'],
    [content, 'runtime', 'OnInstalledReason', 'object'],
    [worker, 'storage', 'AccessLevel', 'object'],
    [bare, '', 'storage', 'undefined'],
    [bare, 'bookmarks', 'getTree', 'function'],
    [bare, 'bookmarks', 'getEverything', 'undefined'],
  ];
  for (const [browser, path, name, expected] of cases) {
    const ns = path ? path.split('.').reduce((o, k) => o[k], browser) : browser;
    assert.strictEqual(kind(ns, name), expected, (path ? path + '.' : '') + name);
  }
  await assert.rejects(worker.tabs.discard(1), { message: 'Not supported: tabs.discard' });
  await assert.rejects(bare.bookmarks.create({}), { message: 'Not supported: bookmarks.create' });
  assert.strictEqual(await worker.extension.isAllowedFileSchemeAccess(), false);
  assert.deepStrictEqual(plain(worker.runtime.OnInstalledReason),
    { CHROME_UPDATE: 'chrome_update', INSTALL: 'install', SHARED_MODULE_UPDATE: 'shared_module_update', UPDATE: 'update' });
  assert.strictEqual(world().browser.bookmarks, undefined, 'namespaces the manifest does not ask for are absent');
});

test('content scripts get the reduced set', () => {
  const w = world({ kind: 'content', manifest: { manifest_version: 2 } });
  assert.deepStrictEqual(plain(Object.keys(w.browser).sort()), ['dom', 'extension', 'i18n', 'runtime']);
  assert.strictEqual(w.browser.tabs, undefined);
  assert.strictEqual(w.browser.runtime.getURL('/a/b.html'), 'webkit-extension://label/a/b.html');
  assert.strictEqual(w.browser.extension.getURL('c.png'), 'webkit-extension://label/c.png');
  const stored = world({ kind: 'content', manifest: { manifest_version: 3, permissions: ['storage'] } });
  assert.deepStrictEqual(plain(Object.keys(stored.browser).sort()), ['dom', 'extension', 'i18n', 'runtime', 'storage']);
});

test('i18n.getMessage fills placeholders and substitutions as the native table does', () => {
  const { browser } = world();
  assert.strictEqual(browser.i18n.getMessage('GREETING', ['Ann', 'Bob']), 'Hi Ann!, Ann and $ Bob');
  assert.strictEqual(browser.i18n.getMessage('greeting', 'Ann'), 'Hi Ann!, Ann and $ ');
  assert.strictEqual(browser.i18n.getMessage('missing'), '');
  assert.strictEqual(browser.i18n.getMessage('@@extension_id'), 'ext-id');
  assert.strictEqual(browser.i18n.getMessage('@@bidi_dir'), 'ltr');
  assert.strictEqual(browser.i18n.getUILanguage(), 'en-US');
});

test('onMessage: first sendResponse wins, true waits, a promise answers, none answers nothing', async () => {
  const w = world();
  const { chrome, dispatch } = w;
  assert.strictEqual(dispatch('runtime.onMessage', ['x', {}]), undefined, 'no listener: no answer');
  chrome.runtime.onMessage.addListener((m, s, reply) => { if (m === 'sync') { reply('one'); reply('two'); } });
  chrome.runtime.onMessage.addListener((m, s, reply) => { if (m === 'later') { setTimeout(() => reply('late'), 5); return true; } });
  chrome.runtime.onMessage.addListener((m) => (m === 'promise' ? Promise.resolve('kept') : undefined));
  assert.deepStrictEqual(plain(await dispatch('runtime.onMessage', ['sync', {}])), { responded: true, value: 'one' });
  assert.deepStrictEqual(plain(await dispatch('runtime.onMessage', ['later', {}])), { responded: true, value: 'late' });
  assert.deepStrictEqual(plain(await dispatch('runtime.onMessage', ['promise', {}])), { responded: true, value: 'kept' });
  assert.deepStrictEqual(plain(await dispatch('runtime.onMessage', ['nobody', {}])), { responded: false });
});

test('storage arguments: defaults, key lists and refusals', async () => {
  const w = world({ manifest: { manifest_version: 3, permissions: ['storage'] }, answers: () => ({}) });
  await w.browser.storage.local.get();
  await w.browser.storage.sync.get({ a: 1 });
  await w.browser.storage.session.get(['a', 'b']);
  assert.throws(() => w.browser.storage.local.set('nope'), /storage\.set\(object items, optional function callback\): No matching signature\./);
  assert.deepStrictEqual(plain(w.calls.map((c) => [c[1], c[2]])),
    [['local.get', [null]], ['sync.get', [{ a: 1 }]], ['session.get', [['a', 'b']]]]);
  let heard = null;
  w.browser.storage.sync.onChanged.addListener((changes) => { heard = changes; });
  w.dispatch('storage.onChanged', [{ a: { newValue: 2 } }, 'sync']);
  assert.deepStrictEqual(plain(heard), { a: { newValue: 2 } });
});

test('ports: messages after connecting, disconnect both ways', async () => {
  const w = world({ answers: (api, method) => (method === 'connect' ? true : null) });
  const port = w.browser.runtime.connect({ name: 'p' });
  assert.strictEqual(port.name, 'p');
  const got = [];
  port.onMessage.addListener((m) => got.push(m));
  let closed = 0;
  port.onDisconnect.addListener(() => { closed++; });
  port.postMessage({ n: 1 });
  const id = w.calls[0][2][0];
  w.dispatch('port.message', [id, 'hello']);
  w.dispatch('port.disconnect', [id, null]);
  assert.deepStrictEqual(plain(got), ['hello']);
  assert.strictEqual(closed, 1);
  assert.throws(() => port.postMessage('late'), /disconnected port/);

  const lonely = world({ answers: (api, method) => (method === 'connect' ? false : null) });
  const nobody = lonely.browser.runtime.connect();
  const error = await new Promise((resolve) => nobody.onDisconnect.addListener(() =>
    resolve(lonely.chrome.runtime.lastError && lonely.chrome.runtime.lastError.message)));
  assert.match(error, /Receiving end does not exist/);
});

test('commands come with the manifest key: getAll asks the engine, onCommand hears it', async () => {
  const manifest = { manifest_version: 3, name: 'x', version: '1', commands: { go: { description: 'Go' } } };
  const w = world({ manifest, answers: () => [{ name: 'go', description: 'Go', shortcut: '' }] });
  assert.deepStrictEqual(plain(await w.chrome.commands.getAll()), [{ name: 'go', description: 'Go', shortcut: '' }]);
  assert.deepStrictEqual(plain(w.calls), [['commands', 'getAll', []]]);
  const heard = [];
  w.chrome.commands.onCommand.addListener((name, tab) => heard.push([name, tab]));
  w.dispatch('commands.onCommand', ['go', { id: 3 }]);
  assert.deepStrictEqual(plain(heard), [['go', { id: 3 }]]);
  assert.strictEqual(world().chrome.commands, undefined);
  assert.strictEqual(world({ kind: 'content', manifest }).chrome.commands, undefined);
});

test('contextMenus: create answers with the id at once, errors reach the callback, onclick hears its item', async () => {
  const v2 = { manifest_version: 2, name: 'x', version: '1', permissions: ['contextMenus'],
    background: { scripts: ['b.js'] } };
  const w = world({ manifest: v2, answers: (api, method, args) => {
    if (args[0] && args[0].id === 'taken') throw new Error('Cannot create item with duplicate id taken');
    return null;
  } });
  const clicks = [];
  const first = w.chrome.contextMenus.create({ title: 'A', onclick: (info) => clicks.push(['own', info.menuItemId]) });
  const second = w.chrome.contextMenus.create({ title: 'B' });
  assert.deepStrictEqual([first, second], [1, 2], 'a persistent page gets numbers');
  assert.strictEqual(w.browser.menus, w.browser.contextMenus);
  const error = await new Promise((resolve) => w.chrome.contextMenus.create({ id: 'taken', title: 'C' }, () =>
    resolve(w.chrome.runtime.lastError && w.chrome.runtime.lastError.message)));
  assert.strictEqual(error, 'Cannot create item with duplicate id taken');
  assert.deepStrictEqual(plain(w.calls.map((c) => c[2][0])), [{ title: 'A', id: 1 }, { title: 'B', id: 2 },
    { id: 'taken', title: 'C' }]);
  w.chrome.contextMenus.onClicked.addListener((info) => clicks.push(['event', info.menuItemId]));
  w.dispatch('contextMenus.onClicked', [{ menuItemId: 1 }, { id: 4 }]);
  w.dispatch('contextMenus.onClicked', [{ menuItemId: 2 }, { id: 4 }]);
  assert.deepStrictEqual(clicks, [['own', 1], ['event', 1], ['event', 2]]);

  // A background that can sleep must name its items and cannot hand over a function.
  const v3 = world({ manifest: { manifest_version: 3, name: 'x', version: '1', permissions: ['contextMenus'] } });
  const missing = await new Promise((resolve) => v3.chrome.contextMenus.create({ title: 'D' }, () =>
    resolve(v3.chrome.runtime.lastError.message)));
  assert.match(missing, /must pass an id parameter/);
  assert.strictEqual(v3.calls.length, 0);
  assert.strictEqual(world().chrome.contextMenus, undefined);
});

test('arguments that fit no reading of the parameters throw the browsers\' text at once', () => {
  const manifest = { manifest_version: 3, name: 'x', version: '1', permissions: ['storage', 'alarms'] };
  const { chrome } = world({ manifest, answers: () => null });
  const cb = () => {};
  // [call, the parameters named in the error, or null when the call fits]
  const cases = [
    [() => chrome.tabs.get('1'), 'tabs.get(integer tabId, optional function callback)'],
    [() => chrome.tabs.get(), 'tabs.get(integer tabId, optional function callback)'],
    [() => chrome.tabs.get(1.5), 'tabs.get(integer tabId, optional function callback)'],
    [() => chrome.tabs.get(1, cb), null],
    [() => chrome.tabs.get(1, undefined), null],
    [() => chrome.tabs.get(1, cb, 2), 'tabs.get(integer tabId, optional function callback)'],
    [() => chrome.tabs.update({ url: 'https://a.test/' }), null],
    [() => chrome.tabs.update(null, { url: 'https://a.test/' }, cb), null],
    [() => chrome.tabs.update('x'),
      'tabs.update(optional integer tabId, object updateProperties, optional function callback)'],
    [() => chrome.tabs.sendMessage('x', {}),
      'tabs.sendMessage(integer tabId, any message, optional object options, optional function callback)'],
    [() => chrome.tabs.sendMessage(1, null), null],
    [() => chrome.tabs.sendMessage(1, 'm', cb), null],
    [() => chrome.windows.get(1, { populate: true }), null],
    [() => chrome.windows.get('1'), 'windows.get(integer windowId, optional windows.QueryOptions queryOptions, ' +
      'optional function callback)'],
    [() => chrome.storage.local.get(5), 'storage.get(optional [string|array|object] keys, optional function callback)'],
    [() => chrome.storage.session.get(cb), null],
    [() => chrome.storage.sync.get(['a'], cb), null],
    [() => chrome.storage.local.remove({}), 'storage.remove([string|array] keys, optional function callback)'],
    [() => chrome.runtime.sendMessage(), 'runtime.sendMessage(optional string extensionId, any message, ' +
      'optional object options, optional function callback)'],
    [() => chrome.runtime.getURL(5), 'runtime.getURL(string path)'],
    [() => chrome.alarms.create({ delayInMinutes: 1 }), null],
    [() => chrome.alarms.create('a', 'b'),
      'alarms.create(optional string name, alarms.AlarmCreateInfo alarmInfo, optional function callback)'],
    [() => chrome.i18n.getMessage(), 'i18n.getMessage(string messageName, optional any substitutions, ' +
      'optional object options)'],
  ];
  for (const [call, params] of cases) {
    if (params === null) {
      assert.doesNotThrow(call, String(call));
    } else {
      assert.throws(call, (e) => e.name === 'TypeError' &&
        e.message === 'Error in invocation of ' + params + ': No matching signature.', String(call));
    }
  }
});

test('a message nobody answers: undefined for a promise, lastError for a callback', async () => {
  const w = world({ answers: () => null });
  assert.strictEqual(await w.browser.runtime.sendMessage('m'), undefined);
  assert.strictEqual(await w.browser.tabs.sendMessage(3, 'm'), undefined);
  for (const send of [(k) => w.chrome.runtime.sendMessage('m', k), (k) => w.chrome.tabs.sendMessage(3, 'm', k)]) {
    const seen = await new Promise((resolve) => send((value) =>
      resolve({ value, error: w.chrome.runtime.lastError && w.chrome.runtime.lastError.message })));
    assert.deepStrictEqual(seen, { value: undefined, error: 'The message port closed before a response was received.' });
  }
  const answered = world({ answers: () => ({ responded: true, value: null }) });
  const seen = await new Promise((resolve) => answered.chrome.runtime.sendMessage('m', (value) =>
    resolve({ value, error: answered.chrome.runtime.lastError })));
  assert.deepStrictEqual(seen, { value: undefined, error: undefined }, 'an answer of nothing is an answer');
});
