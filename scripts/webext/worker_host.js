// The page that holds a service worker: starts it as a dedicated worker of its own and carries the
// worker's API calls to this page's `__vanuExt`, and the engine's events back into the worker.
// Messages between the two are tagged so that the worker's own message listeners never see them.
(function () {
  'use strict';
  const ext = globalThis.__vanuExt;
  if (!ext || ext.kind !== 'background') return;
  const background = (ext.manifest && ext.manifest.background) || {};
  if (typeof background.service_worker !== 'string') return;
  const path = '/' + background.service_worker.replace(/^\/+/, '');
  const folder = path.slice(0, path.lastIndexOf('/') + 1);
  const module = background.type === 'module';
  const tag = '__vanuWorker';
  // What the worker's `__vanuExt` is made of, given as its name: the only thing a worker can read
  // before its first script runs.
  const config = {
    id: ext.id, baseURL: ext.baseURL, manifest: ext.manifest, uiLanguage: ext.uiLanguage, data: ext.data,
    worker: path, module,
  };
  const worker = new Worker(folder + '_generated_background_worker.js',
    { type: module ? 'module' : 'classic', name: JSON.stringify(config) });

  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    ext.call('__background', 'started', []).catch(() => {});
  };
  // A worker that never got going (its file missing, a syntax error) still counts as started, so
  // that nothing waits for it.
  worker.addEventListener('error', (e) => {
    if (!started) {
      console.error(e.message || 'The service worker failed to start');
      start();
    }
  });

  let next = 0;
  const pending = new Map();
  ext.addListener((name, args) => new Promise((resolve) => {
    const id = ++next;
    pending.set(id, resolve);
    worker.postMessage({ [tag]: 'event', id, name, args });
  }));
  worker.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object' || typeof m[tag] !== 'string') return;
    switch (m[tag]) {
      case 'started':
        start();
        break;
      case 'answer': {
        const resolve = pending.get(m.id);
        pending.delete(m.id);
        if (resolve) resolve(m.value);
        break;
      }
      case 'call':
        ext.call(m.api, m.method, m.args).then(
          (value) => worker.postMessage({ [tag]: 'reply', id: m.id, ok: true, value }),
          (error) => worker.postMessage({ [tag]: 'reply', id: m.id, ok: false, error: String(error && error.message) }));
        break;
    }
  });
})();
