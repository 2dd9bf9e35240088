// Calls a function an extension runs in a frame: the engine puts the function's text in place of
// the marker; `args` (JSON text) is its argument list.
(function (args) {
  return (/*@function*/null).apply(null, JSON.parse(args));
})
