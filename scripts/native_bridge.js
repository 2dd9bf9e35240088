// The native handle, run at document start in the top frame: window.__VANU_NATIVE__ is how every
// page script reaches native commands. It wraps the shell's internal bridge (__VANU_INTERNALS__),
// looked up at each call so that a bridge defined later is still found. The handle is frozen and
// neither writable nor configurable, so a page can neither replace nor delete it.
(function () {
  "use strict";

  if (window.__VANU_NATIVE__) return;

  function internalBridge() {
    const bridge = window.__VANU_INTERNALS__;
    return bridge && typeof bridge.invoke === "function" ? bridge : null;
  }

  function invoke(command, args, options) {
    const bridge = internalBridge();
    if (!bridge) return Promise.reject(new Error("[Vanu] native bridge unavailable"));
    try {
      return Promise.resolve(bridge.invoke(command, args, options));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function currentLabel() {
    const bridge = window.__VANU_INTERNALS__;
    return bridge ? bridge.label : undefined;
  }

  function windowCommand(command, takesValue) {
    return function (value) {
      const args = { label: currentLabel() };
      if (takesValue && value !== undefined) args.value = value;
      return invoke("plugin:window|" + command, args);
    };
  }

  const currentWindow = Object.freeze({
    close: windowCommand("close", false),
    startDragging: windowCommand("start_dragging", false),
    isFullscreen: windowCommand("is_fullscreen", false),
    setFullscreen: windowCommand("set_fullscreen", true),
    toggleMaximize: windowCommand("toggle_maximize", false),
    maximize: windowCommand("maximize", false),
    minimize: windowCommand("minimize", false),
    setResizable: windowCommand("set_resizable", true),
    theme: windowCommand("theme", false),
  });

  const handle = Object.freeze({
    core: Object.freeze({ invoke }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    shell: Object.freeze({
      open: (path, openWith) => invoke("plugin:shell|open", { path, with: openWith }),
    }),
  });

  Object.defineProperty(window, "__VANU_NATIVE__", {
    value: handle, writable: false, configurable: false, enumerable: false,
  });
})();
