// The body of the function that tells a popup's content world which view it is (`view`, the view's
// page number): a popup shares its opener's content manager, so its calls must name it themselves.
Object.defineProperty(globalThis, '__vanuExtView', { value: view, configurable: true });
for (const wake of (globalThis.__vanuExtViewWaiters || []).splice(0)) wake();
return null;
