// window.__VANU_INJECT_STYLE__(css, id): adds a style sheet that survives a strict
// Content-Security-Policy. A <style> element is tried first; when the page's policy leaves it
// without a sheet, the CSS goes into a constructable sheet adopted by the document instead.
// Constructable sheets silently drop @import rules, so CSS holding one keeps the element.
// The first CSS given for an id stays in force: later calls with that id return what is there.
(function () {
  "use strict";

  if (typeof window.__VANU_INJECT_STYLE__ === "function") return;

  const adoptedById = new Map();

  const HEX_DIGIT = /[0-9a-fA-F]/;
  const ESCAPE_END_WHITESPACE = [" ", "\t", "\n", "\f", "\r"];
  const LINE_BREAKS = ["\n", "\r", "\f"];

  function isNameChar(ch) {
    return /[A-Za-z0-9_-]/.test(ch) || ch.charCodeAt(0) >= 0x80;
  }

  // Reads a CSS escape whose backslash is at `start`; returns the decoded text and the index after
  // it, or null when the backslash does not start an escape (it is followed by a line break or
  // by nothing).
  function readEscape(css, start) {
    let i = start + 1;
    if (i >= css.length || LINE_BREAKS.includes(css[i])) return null;
    if (!HEX_DIGIT.test(css[i])) {
      const codePoint = css.codePointAt(i);
      return { text: String.fromCodePoint(codePoint), end: i + (codePoint > 0xffff ? 2 : 1) };
    }
    let hex = "";
    while (i < css.length && hex.length < 6 && HEX_DIGIT.test(css[i])) hex += css[i++];
    if (i < css.length && ESCAPE_END_WHITESPACE.includes(css[i])) {
      // A CR LF pair after an escape counts as one whitespace character.
      i += css[i] === "\r" && css[i + 1] === "\n" ? 2 : 1;
    }
    const value = parseInt(hex, 16);
    const invalid = value === 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff);
    return { text: String.fromCodePoint(invalid ? 0xfffd : value), end: i };
  }

  // One pass over the CSS, skipping comments, strings and escapes, comparing every at-keyword
  // (its escapes decoded, ASCII case folded) with "import".
  function hasImportRule(css) {
    let i = 0;
    while (i < css.length) {
      const ch = css[i];
      if (ch === "/" && css[i + 1] === "*") {
        const close = css.indexOf("*/", i + 2);
        i = close < 0 ? css.length : close + 2;
      } else if (ch === '"' || ch === "'") {
        i++;
        while (i < css.length && css[i] !== ch) {
          if (LINE_BREAKS.includes(css[i])) break;  // an unclosed string ends at the line break
          i += css[i] === "\\" ? 2 : 1;
        }
        i++;
      } else if (ch === "\\") {
        const escape = readEscape(css, i);
        i = escape ? escape.end : i + 1;
      } else if (ch === "@") {
        let name = "";
        i++;
        while (i < css.length) {
          if (css[i] === "\\") {
            const escape = readEscape(css, i);
            if (!escape) break;
            name += escape.text;
            i = escape.end;
          } else if (isNameChar(css[i])) {
            name += css[i++];
          } else {
            break;
          }
        }
        if (name.replace(/[A-Z]/g, (c) => c.toLowerCase()) === "import") return true;
      } else {
        i++;
      }
    }
    return false;
  }

  function isAdopted(sheet) {
    return Array.prototype.includes.call(document.adoptedStyleSheets, sheet);
  }

  function existingStyling(id) {
    const element = document.getElementById(id);
    if (element) return element;
    const sheet = adoptedById.get(id);
    if (!sheet) return null;
    try {
      if (isAdopted(sheet)) return sheet;
    } catch (error) {
      // The list cannot be read: forget the sheet below.
    }
    adoptedById.delete(id);
    return null;
  }

  function adoptSheet(css, id, hasId) {
    if (typeof CSSStyleSheet !== "function" || !("adoptedStyleSheets" in document)) return null;
    if (hasImportRule(css)) return null;
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      if (!isAdopted(sheet)) return null;
      if (hasId) adoptedById.set(id, sheet);
      return sheet;
    } catch (error) {
      return null;
    }
  }

  function injectStyle(css, id) {
    const text = css === undefined || css === null ? "" : String(css);
    const hasId = id !== undefined && id !== null && String(id) !== "";
    if (hasId) {
      id = String(id);
      const existing = existingStyling(id);
      if (existing) return existing;
    }
    const style = document.createElement("style");
    if (hasId) style.id = id;
    style.textContent = text;
    const parent = document.head || document.body || document.documentElement;
    if (parent) parent.appendChild(style);
    if (style.sheet) return style;
    const sheet = adoptSheet(text, id, hasId);
    if (!sheet) return style;
    style.remove();
    return sheet;
  }

  window.__VANU_INJECT_STYLE__ = injectStyle;
})();
