// The body of the function that runs a function an extension injects: the engine puts the
// extension's function text in place of the marker; `__vanuArgs` (JSON text) is its argument list.
return (/*@function*/null).apply(null, JSON.parse(__vanuArgs));
