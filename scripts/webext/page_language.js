// What a tab's language is told from: the visible text of its document (the start of it is
// enough) and the language the document declares.
(function () {
  const body = document.body;
  const text = body ? String(body.innerText || body.textContent || '') : '';
  return JSON.stringify({ text: text.slice(0, 65536), lang: document.documentElement.lang || '' });
})();
