// The body of the function that hands a native event to a world's listeners: `name` and `args`
// (JSON text) are its arguments; it answers with the listeners' answer as JSON text.
if (!globalThis.__vanuExt) throw new Error('No receiver');
return Promise.resolve(__vanuExt.dispatch(name, JSON.parse(args)))
  .then((v) => JSON.stringify(v === undefined ? null : v));
