// commands: the manifest's keyboard shortcuts. Present with the manifest key, no permission needed.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.commands = function (kit) {
    'use strict';
    const { manifest, isContent, root, native, guarded } = kit;
    if (isContent || !manifest.commands || typeof manifest.commands !== 'object') return;
    const onCommand = kit.event('commands.onCommand');
    root.commands = guarded('commands', {
      getAll: native('commands', 'getAll', () => []),
      onCommand: onCommand,
    });
  };
})();
