// The first script of a classic service worker: the engine, then the worker's own script, whose
// importScripts() calls resolve against this file's folder, which is its own.
importScripts('/_generated_background_engine.js');
try {
  importScripts(__vanuWorker.script);
} finally {
  __vanuWorker.started();
}
