// The first script of a module service worker: the engine, then the worker's module graph, whose
// evaluation ends before the worker counts as started.
import '/_generated_background_engine.js';

try {
  await import(__vanuWorker.script);
} finally {
  __vanuWorker.started();
}
