  // ---------------------------------------------------------------------------------------------
  // 6. Installation
  // ---------------------------------------------------------------------------------------------

  function installAtDocumentStart() {
    installDeferredClose();
    installNotifications();
    // Sub-frames may forward a link before this document has finished parsing.
    window.addEventListener("message", handleFrameMessage);
    for (const type of ["pointerdown", "keydown"]) {
      window.addEventListener(type, (event) => {
        if (event.isTrusted) renewFrameLinks();
      }, true);
    }
    window.addEventListener("pagehide", () => {
      frameLinkQueue.length = 0;
    });
  }

  function installAtContentLoaded() {
    const native = nativeHandle();
    if (!native) {
      console.error("[Vanu] native bridge unavailable: page shortcuts and link routing are off");
      return;
    }
    const appWindow = native.window.getCurrentWindow();
    installShortcutsAndClipboard(appWindow);
    installDragStrip(appWindow);
    installContextMenu();
    if (hasLinkPolicy()) {
      installLinkRouting();
    } else {
      console.error("[Vanu] link policy scripts missing: link routing is off");
    }
    try {
      setDefaultZoom();
    } catch (error) {
      console.error("[Vanu] Failed to apply the page zoom:", error);
    }
  }

  installAtDocumentStart();
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", installAtContentLoaded, { once: true });
  } else {
    installAtContentLoaded();
  }

  // Names that native code evaluates (window.zoomIn() and so on) and later scripts call.
  exportToWindow({ zoomIn, zoomOut, setZoom, triggerPasteAsPlainText, hasImmersiveHeader });
