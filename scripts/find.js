// Find in page: a small panel at the top right with a field, a match counter and previous, next
// and close buttons. Matches are painted with the engine's CSS Custom Highlights, which leave the
// page's DOM alone; an engine without them gets <mark> elements that are taken out again on close.
// The menu's Find items evaluate window.vanuFind?.open() / next() / previous(); outside macOS the
// script also answers Ctrl+F, Ctrl+G and Ctrl+Shift+G itself, after the page had its chance.
// Only window.vanuFind (and the run-once flag) leave this scope.
(function () {
  "use strict";

  if (window.__VANU_FIND_SCRIPT__) return;
  Object.defineProperty(window, "__VANU_FIND_SCRIPT__", { value: true });

  const PANEL_ID = "vanu-find-panel";
  const STYLE_ID = "vanu-find-style";
  const MARK_ATTR = "data-vanu-find";
  const ACTIVE_ATTR = "data-vanu-find-active";
  const MATCH_HIGHLIGHT = "vanu-find-match";
  const ACTIVE_HIGHLIGHT = "vanu-find-active";
  const MAX_MATCHES = 1000;
  const SEARCH_DEBOUNCE_MS = 120;
  const SKIPPED_TAGS = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "INPUT", "TEXTAREA", "SELECT", "OPTION"]);

  const config = window.vanuConfig && typeof window.vanuConfig === "object" ? window.vanuConfig : {};
  const enabled = config.enable_find === true;

  const state = {
    panel: null,
    input: null,
    counter: null,
    status: null,
    matches: [],
    activeIndex: -1,
    query: "",
    truncated: false,
    wrapped: [],  // text nodes replaced by marks: { node, pieces }
    observer: null,
    timer: 0,
    isOpen: false,
    highlights: {},  // by name: the one Highlight object each name is painted with
    returnFocus: null,  // what had the focus before the panel opened
  };

  function getState() {
    return {
      enabled,
      isOpen: state.isOpen,
      query: state.query,
      matchCount: state.matches.length,
      activeIndex: state.activeIndex,
      truncated: state.truncated,
    };
  }

  // Read at each use, so a page (or a test) without the API gets the marks.
  function highlightApi() {
    return typeof CSS !== "undefined" && CSS && CSS.highlights && typeof Highlight === "function"
      ? CSS.highlights
      : null;
  }

  function isMacUserAgent() {
    return /Macintosh|Mac OS X/.test(navigator.userAgent || "");
  }

  // ---- which text is searched ----------------------------------------------------------------

  function skipsSubtree(element) {
    if (element.id === PANEL_ID) return true;
    if (SKIPPED_TAGS.has(element.tagName)) return true;
    if (element.isContentEditable || element.getAttribute("contenteditable") === "true") return true;
    if (element.hidden) return true;
    return element.getAttribute("aria-hidden") === "true";
  }

  function searchableTextNodes() {
    const root = document.body;
    if (!root) return [];
    const nodes = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode(node) {
        if (node.nodeType === Node.ELEMENT_NODE) {
          return skipsSubtree(node) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP;
        }
        return node.data ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
      },
    });
    for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
    return nodes;
  }

  // The text lower-cased with the locale's rules, and where each of its code units came from in
  // the original. Lower-casing can lengthen text ("İ" becomes two units), so offsets found in the
  // folded copy are mapped back before they touch the node.
  function foldText(text) {
    const folded = text.toLocaleLowerCase();
    if (folded.length === text.length) return { folded, starts: null, ends: null };
    let out = "";
    const starts = [];
    const ends = [];
    for (let i = 0; i < text.length;) {
      const codePoint = text.codePointAt(i);
      const width = codePoint > 0xffff ? 2 : 1;
      const lower = String.fromCodePoint(codePoint).toLocaleLowerCase();
      for (let k = 0; k < lower.length; k++) {
        starts.push(i);
        ends.push(i + width);
      }
      out += lower;
      i += width;
    }
    return { folded: out, starts, ends };
  }

  function collectMatches(query) {
    const needle = query.toLocaleLowerCase();
    const matches = [];
    let truncated = false;
    if (!needle) return { matches, truncated };
    for (const node of searchableTextNodes()) {
      const { folded, starts, ends } = foldText(node.data);
      let from = 0;
      for (;;) {
        const index = folded.indexOf(needle, from);
        if (index < 0) break;
        if (matches.length >= MAX_MATCHES) {
          truncated = true;
          return { matches, truncated };
        }
        const end = index + needle.length;
        const start = starts ? starts[index] : index;
        const stop = ends ? ends[end - 1] : end;
        matches.push({ node, start, end: stop, range: null, mark: null });
        from = Math.max(end, index + 1);
      }
    }
    return { matches, truncated };
  }

  // ---- painting ------------------------------------------------------------------------------

  function rangeOf(match) {
    if (!match.range) {
      const range = document.createRange();
      range.setStart(match.node, match.start);
      range.setEnd(match.node, match.end);
      match.range = range;
    }
    return match.range;
  }

  // Replaces one text node by its pieces: the text between matches and a mark per match. The
  // node itself is kept aside and put back on clearing, so the page's own references stay valid.
  function wrapNode(node, nodeMatches) {
    const parent = node.parentNode;
    if (!parent) return;
    const text = node.data;
    const fragment = document.createDocumentFragment();
    let position = 0;
    for (const match of nodeMatches) {
      if (match.start > position) fragment.appendChild(document.createTextNode(text.slice(position, match.start)));
      const mark = document.createElement("mark");
      mark.setAttribute(MARK_ATTR, "");
      mark.textContent = text.slice(match.start, match.end);
      fragment.appendChild(mark);
      match.mark = mark;
      position = match.end;
    }
    if (position < text.length) fragment.appendChild(document.createTextNode(text.slice(position)));
    const pieces = Array.from(fragment.childNodes);
    try {
      parent.replaceChild(fragment, node);
    } catch (error) {
      for (const match of nodeMatches) match.mark = null;
      return;
    }
    state.wrapped.push({ node, pieces });
  }

  function paintWithMarks() {
    let group = [];
    const flush = () => {
      if (group.length) wrapNode(group[0].node, group);
      group = [];
    };
    for (const match of state.matches) {
      if (group.length && group[0].node !== match.node) flush();
      group.push(match);
    }
    flush();
  }

  // The engine repaints when a registered highlight's ranges change, but not always when a
  // highlight leaves the registry: each name keeps one object, emptied and refilled in place.
  function registeredHighlight(name, priority) {
    const highlights = highlightApi();
    if (!highlights) return null;
    let highlight = state.highlights[name];
    if (!highlight) {
      highlight = new Highlight();
      highlight.priority = priority;
      state.highlights[name] = highlight;
    }
    // Registered again if the page took it out (or replaced it) meanwhile.
    if (highlights.get(name) !== highlight) highlights.set(name, highlight);
    return highlight;
  }

  function paintActive() {
    const active = state.matches[state.activeIndex];
    const highlight = registeredHighlight(ACTIVE_HIGHLIGHT, 1);
    if (highlight) {
      highlight.clear();
      if (active) highlight.add(rangeOf(active));
    }
    for (const match of state.matches) {
      if (!match.mark) continue;
      if (match === active) {
        match.mark.setAttribute(ACTIVE_ATTR, "");
      } else {
        match.mark.removeAttribute(ACTIVE_ATTR);
      }
    }
  }

  function paint() {
    const highlight = registeredHighlight(MATCH_HIGHLIGHT, 0);
    if (highlight) {
      for (const match of state.matches) highlight.add(rangeOf(match));
    } else {
      paintWithMarks();
    }
    paintActive();
  }

  function clearHighlights() {
    for (const name of Object.keys(state.highlights)) state.highlights[name].clear();
    // Each node comes back where its first piece is, holding the text its pieces hold now.
    for (const { node, pieces } of state.wrapped.reverse()) {
      const first = pieces.find((piece) => piece.parentNode);
      if (!first) continue;
      const parent = first.parentNode;
      let text = "";
      for (const piece of pieces) {
        if (piece.parentNode !== parent) continue;
        text += piece.textContent;
      }
      node.data = text;
      parent.insertBefore(node, first);
      for (const piece of pieces) if (piece.parentNode === parent) parent.removeChild(piece);
    }
    state.wrapped = [];
    for (const match of state.matches) match.mark = null;
  }

  function scrollToActive() {
    const active = state.matches[state.activeIndex];
    if (!active) return;
    let target = active.mark;
    if (!target) target = active.node.parentElement;
    if (target && typeof target.scrollIntoView === "function") {
      target.scrollIntoView({ block: "center", inline: "nearest" });
    }
  }

  function updateCounter() {
    const total = state.matches.length;
    const position = state.activeIndex >= 0 ? state.activeIndex + 1 : 0;
    if (state.counter) state.counter.textContent = position + "/" + total + (state.truncated ? "+" : "");
    if (state.status) state.status.textContent = state.query && total === 0 ? "No results" : "";
  }

  // ---- searching -----------------------------------------------------------------------------

  function observedRoot() {
    return document.body || document.documentElement;
  }

  function observe() {
    const root = observedRoot();
    if (!state.observer || !root) return;
    state.observer.observe(root, { childList: true, characterData: true, subtree: true });
  }

  function stopObserving() {
    if (state.observer) state.observer.disconnect();
  }

  function cancelPendingSearch() {
    if (state.timer) clearTimeout(state.timer);
    state.timer = 0;
  }

  // A search the user asked for starts at the first match and shows it. One that the page's own
  // changes started keeps the user's place (clamped to the new count) and does not scroll, so a
  // live page does not pull the user back to the first match every time it changes.
  function runSearch(query, automatic) {
    cancelPendingSearch();
    state.query = query === undefined || query === null ? state.query : String(query);
    stopObserving();
    const previous = state.activeIndex;
    clearHighlights();
    if (!state.query) {
      state.matches = [];
      state.activeIndex = -1;
      state.truncated = false;
      updateCounter();
    } else {
      const found = collectMatches(state.query);
      state.matches = found.matches;
      state.truncated = found.truncated;
      const count = state.matches.length;
      if (!count) {
        state.activeIndex = -1;
      } else if (automatic) {
        state.activeIndex = Math.min(Math.max(previous, 0), count - 1);
      } else {
        state.activeIndex = 0;
      }
      paint();
      updateCounter();
      if (!automatic) scrollToActive();
    }
    if (state.isOpen) observe();
  }

  function scheduleSearch(query, automatic) {
    cancelPendingSearch();
    state.timer = setTimeout(() => {
      state.timer = 0;
      runSearch(query, automatic);
    }, SEARCH_DEBOUNCE_MS);
  }

  function onPageChanged(records) {
    if (!state.isOpen || !state.query) return;
    const panel = state.panel;
    if (panel && records.every((record) => panel.contains(record.target))) return;
    scheduleSearch(state.query, true);
  }

  function step(direction) {
    if (!state.query && state.input && state.input.value) runSearch(state.input.value, false);
    const count = state.matches.length;
    if (!count) return;
    state.activeIndex = (state.activeIndex + direction + count) % count;
    paintActive();
    updateCounter();
    scrollToActive();
  }

  // ---- the panel -----------------------------------------------------------------------------

  // Outside macOS a hidden title bar leaves the window buttons floating over the page's top-right
  // corner, where the panel would sit under them: it goes below them instead.
  const panelTop = () => (config.hide_title_bar === true && !isMacUserAgent() ? 52 : 14);

  // Built when the panel is first made: most documents never open it.
  const panelCss = () => `
#${PANEL_ID} { position: fixed; top: ${panelTop()}px; right: 14px; z-index: 2147483647; display: none;
  align-items: center; gap: 6px; min-width: 278px; max-width: min(420px, calc(100vw - 28px));
  box-sizing: border-box; padding: 8px; border-radius: 8px; background: rgba(255, 255, 255, 0.96);
  -webkit-backdrop-filter: blur(16px); backdrop-filter: blur(16px); color: #1d1d1f;
  box-shadow: 0 6px 24px rgba(0, 0, 0, 0.18), 0 0 0 1px rgba(0, 0, 0, 0.06);
  font: 13px system-ui, -apple-system, "Segoe UI", sans-serif; }
#${PANEL_ID}[data-visible="true"] { display: flex; }
#${PANEL_ID} input { flex: 1; min-width: 0; height: 28px; box-sizing: border-box; padding: 0 8px;
  border: 1px solid rgba(0, 0, 0, 0.15); border-radius: 6px; background: #ffffff; color: inherit; font: inherit;
  outline: none; }
#${PANEL_ID} input:focus { border-color: #0a84ff; box-shadow: 0 0 0 3px rgba(10, 132, 255, 0.3); }
#${PANEL_ID} [data-vanu-find-counter] { min-width: 42px; text-align: center; font-size: 12px; color: #8e8e93; }
#${PANEL_ID} button { height: 28px; min-width: 28px; box-sizing: border-box; padding: 0 6px; border: none;
  border-radius: 6px; background: transparent; color: inherit; font: inherit; cursor: pointer; }
#${PANEL_ID} button:hover { background: rgba(0, 0, 0, 0.08); }
#${PANEL_ID} [data-vanu-find-status] { position: absolute; top: 100%; right: 8px; margin-top: 4px; font-size: 12px;
  color: #ff3b30; }
::highlight(${MATCH_HIGHLIGHT}) { background-color: rgba(255, 214, 10, 0.58); color: inherit; }
::highlight(${ACTIVE_HIGHLIGHT}) { background-color: rgba(255, 149, 0, 0.9); color: inherit; }
mark[${MARK_ATTR}] { background-color: rgba(255, 214, 10, 0.58); color: inherit; }
mark[${MARK_ATTR}][${ACTIVE_ATTR}] { background-color: rgba(255, 149, 0, 0.9); }
@media (prefers-color-scheme: dark) {
  #${PANEL_ID} { background: rgba(40, 40, 43, 0.96); color: #f5f5f7;
    box-shadow: 0 6px 24px rgba(0, 0, 0, 0.5), 0 0 0 1px rgba(255, 255, 255, 0.08); }
  #${PANEL_ID} input { background: #1c1c1e; border-color: rgba(255, 255, 255, 0.18); }
  #${PANEL_ID} button:hover { background: rgba(255, 255, 255, 0.12); }
}`;

  function addStyle() {
    if (document.getElementById(STYLE_ID)) return;
    if (typeof window.__VANU_INJECT_STYLE__ === "function") {
      window.__VANU_INJECT_STYLE__(panelCss(), STYLE_ID);
      return;
    }
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = panelCss();
    (document.head || document.documentElement).appendChild(style);
  }

  function button(text, label, action) {
    const element = document.createElement("button");
    element.type = "button";
    element.textContent = text;
    element.title = label;
    element.setAttribute("aria-label", label);
    element.addEventListener("click", action);
    return element;
  }

  function makePanel() {
    if (state.panel) {
      // A page that rebuilt its body took the panel with it: it goes back in.
      if (!state.panel.isConnected) (document.body || document.documentElement).appendChild(state.panel);
      return;
    }
    addStyle();
    const panel = document.createElement("div");
    panel.id = PANEL_ID;
    panel.setAttribute("role", "search");
    panel.setAttribute("aria-label", "Find in page");

    const input = document.createElement("input");
    input.type = "search";
    input.autocomplete = "off";
    input.spellcheck = false;
    input.placeholder = "Find";
    input.setAttribute("aria-label", "Find in page");
    input.addEventListener("input", () => scheduleSearch(input.value, false));
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        event.stopPropagation();
        step(event.shiftKey ? -1 : 1);
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        close();
      }
    });

    const counter = document.createElement("span");
    counter.setAttribute("data-vanu-find-counter", "");
    counter.textContent = "0/0";
    const status = document.createElement("div");
    status.setAttribute("data-vanu-find-status", "");

    panel.append(
      input,
      counter,
      button("<", "Find Previous", () => previous()),
      button(">", "Find Next", () => next()),
      button("x", "Close Find", () => close()),
      status
    );
    (document.body || document.documentElement).appendChild(panel);
    state.panel = panel;
    state.input = input;
    state.counter = counter;
    state.status = status;
    state.observer = new MutationObserver(onPageChanged);
  }

  // ---- operations ----------------------------------------------------------------------------

  function open() {
    if (!enabled) return getState();
    const focused = document.activeElement;
    if (!state.isOpen && !(state.panel && state.panel.contains(focused))) {
      state.returnFocus = focused && focused !== document.body ? focused : null;
    }
    makePanel();
    state.panel.setAttribute("data-visible", "true");
    state.isOpen = true;
    observe();
    requestAnimationFrame(() => {
      if (!state.isOpen) return;
      state.input.focus();
      state.input.select();
    });
    if (state.input.value) {
      runSearch(state.input.value, false);
    } else {
      updateCounter();
    }
    return getState();
  }

  function close() {
    if (!enabled) return getState();
    cancelPendingSearch();
    state.isOpen = false;
    if (state.panel) state.panel.setAttribute("data-visible", "false");
    stopObserving();
    clearHighlights();
    state.matches = [];
    state.activeIndex = -1;
    state.truncated = false;
    updateCounter();
    giveFocusBack();
    return getState();
  }

  // The user goes on where they were before find, unless they have moved on since.
  function giveFocusBack() {
    const target = state.returnFocus;
    state.returnFocus = null;
    const focused = document.activeElement;
    const inPanel = state.panel && state.panel.contains(focused);
    if (!inPanel && focused && focused !== document.body) return;
    if (inPanel) focused.blur();
    if (target && target.isConnected && typeof target.focus === "function") target.focus({ preventScroll: true });
  }

  function next() {
    if (enabled) step(1);
    return getState();
  }

  function previous() {
    if (enabled) step(-1);
    return getState();
  }

  function search(query) {
    if (!enabled) return getState();
    const text = query === undefined || query === null ? "" : String(query);
    if (state.input) state.input.value = text;
    runSearch(text, false);
    return getState();
  }

  function getFindShortcutAction(event) {
    if (!enabled || !event || isMacUserAgent()) return "";
    if (!event.ctrlKey || event.metaKey || event.altKey) return "";
    const key = typeof event.key === "string" ? event.key.toLowerCase() : "";
    if (key === "f" && !event.shiftKey) return "open";
    if (key === "g") return event.shiftKey ? "previous" : "next";
    return "";
  }

  const actions = { open, next, previous };

  // Bubble phase on the window: the page's own handlers see the key first and may keep it.
  window.addEventListener("keydown", (event) => {
    if (event.defaultPrevented) return;
    const action = getFindShortcutAction(event);
    if (!action) return;
    event.preventDefault();
    actions[action]();
  });

  Object.defineProperty(window, "vanuFind", {
    value: Object.freeze({ open, close, next, previous, search, getState, getFindShortcutAction }),
    writable: true,
    configurable: true,
    enumerable: false,
  });
})();
