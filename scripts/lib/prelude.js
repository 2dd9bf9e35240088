  "use strict";

  // Each script runs once per document however often it is injected: the first run leaves a mark
  // under the script's name that later runs find.
  function firstRunOf(name) {
    const mark = Symbol.for("vanu.script." + name);
    if (window[mark]) return false;
    Object.defineProperty(window, mark, { value: true });
    return true;
  }

  // The window's configuration (window.vanuConfig), or an empty one.
  function readConfig() {
    const config = window.vanuConfig;
    return config && typeof config === "object" ? config : {};
  }

  // Puts the functions other scripts and native code call on `window`, as plain, configurable
  // properties: a page's own top-level let/const of the same name still loads.
  function exportToWindow(exported) {
    for (const name of Object.keys(exported)) {
      Object.defineProperty(window, name, {
        value: exported[name], writable: true, configurable: true, enumerable: false,
      });
    }
  }
