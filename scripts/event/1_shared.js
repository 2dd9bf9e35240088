  // ---------------------------------------------------------------------------------------------
  // 1. Shared helpers
  // ---------------------------------------------------------------------------------------------

  // Taken before any page script runs, so a page that replaces these globals later cannot steer
  // where links go.
  const NativeURL = URL;
  const nativeNavigator = navigator;
  const nativeWindowOpen = window.open;
  //#include lib/link_policy_refs.js

  // The shell's own origin for app-local pages, and the form it takes on Windows.
  const APP_LOCAL_ORIGIN = "vanu-app://localhost";
  const APP_LOCAL_ORIGIN_WINDOWS = "http://vanu-app.localhost";

  function nativeHandle() {
    return window.__VANU_NATIVE__ || null;
  }

  function invokeNative(command, args) {
    const native = nativeHandle();
    if (!native) return Promise.reject(new Error("[Vanu] native bridge unavailable"));
    return native.core.invoke(command, args);
  }

  function getDesktopPlatform() {
    const hint = nativeNavigator.userAgentData && nativeNavigator.userAgentData.platform;
    return String(hint || nativeNavigator.platform || nativeNavigator.userAgent || "");
  }

  function isMacPlatform() {
    return /mac/i.test(getDesktopPlatform());
  }

  function isWindowsPlatform() {
    return !isMacPlatform() && /win/i.test(getDesktopPlatform());
  }

  function isNonMacDesktop() {
    return !isMacPlatform() && /win|linux/i.test(getDesktopPlatform());
  }

  function stopEvent(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  const NON_TEXT_INPUT_TYPES = [
    "button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit",
  ];

  function isTextInput(element) {
    return element instanceof HTMLInputElement &&
      !NON_TEXT_INPUT_TYPES.includes((element.type || "text").toLowerCase());
  }

  function isEditableElement(element) {
    if (!element) return false;
    return isTextInput(element) || element instanceof HTMLTextAreaElement ||
      element.isContentEditable === true;
  }

  function acceptsPaste(element) {
    if (!element) return false;
    if (isTextInput(element) || element instanceof HTMLTextAreaElement) {
      return !element.disabled && !element.readOnly;
    }
    return element.isContentEditable === true;
  }
