// For a top frame that is still loading 200 ms after its commit: its idle scripts run once it has
// loaded, or 200 ms after it was parsed, whichever comes first.
(function () {
  if (!globalThis.__vanuExt) return;
  let asked = false;
  const ask = () => { if (asked) return; asked = true; __vanuExt.call('__idle', 'run', []).catch(() => {}); };
  if (document.readyState === 'complete') { ask(); return; }
  addEventListener('load', ask, { once: true });
  if (document.readyState === 'loading')
    document.addEventListener('DOMContentLoaded', () => setTimeout(ask, 200), { once: true });
  else setTimeout(ask, 200);
})();
