// chrome.alarms for extensions that ask for it: the engine keeps the timers, so they go on while
// the extension's pages come and go and after the program restarts.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.alarms = function (kit) {
    'use strict';
    if (kit.isContent || !kit.permissions.has('alarms')) return;
    const MINIMUM = 0.5;  // minutes; what a packed extension would get at least
    const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
    const onAlarm = kit.event('alarms.onAlarm');
    const signature = 'alarms.create(optional string name, alarms.AlarmCreateInfo alarmInfo, optional function callback)';
    const create = function (...args) {
      const callback = kit.popCallback(args);
      if (args.length === 1 || (args.length === 2 && args[0] === undefined)) args = ['', args[args.length - 1]];
      const [name, info] = args;
      const invalid = (why) => new TypeError('Error in invocation of ' + signature + ': ' + why);
      if (args.length !== 2 || (typeof name !== 'string' && name !== null) || !info || typeof info !== 'object')
        throw invalid('No matching signature.');
      for (const key of ['when', 'delayInMinutes', 'periodInMinutes'])
        if (info[key] !== undefined && !isNumber(info[key]))
          throw invalid("Error at parameter 'alarmInfo': Error at property '" + key + "': Invalid type: expected number, found " + typeof info[key] + '.');
      const label = name === null ? '' : name;
      // Unpacked extensions may ask for less, as in a browser, which warns about it.
      if (info.delayInMinutes !== undefined && info.delayInMinutes < MINIMUM)
        console.warn('Alarm delay is less than minimum of ' + MINIMUM + ' minutes. In released .crx, alarm "' + label +
          '" will fire in approximately ' + MINIMUM + ' minutes.');
      if (info.periodInMinutes !== undefined && info.periodInMinutes < MINIMUM)
        console.warn('Alarm period is less than minimum of ' + MINIMUM + ' minutes. In released .crx, alarm "' + label +
          '" will fire approximately every ' + MINIMUM + ' minutes.');
      const sent = {};
      for (const key of ['when', 'delayInMinutes', 'periodInMinutes']) if (info[key] !== undefined) sent[key] = info[key];
      return kit.answer(kit.call('alarms', 'create', [label, sent]).then(() => undefined), callback);
    };
    const named = (method) => function (...args) {
      const callback = kit.popCallback(args);
      const name = args[0] === undefined || args[0] === null ? '' : args[0];
      if (args.length > 1 || typeof name !== 'string')
        throw new TypeError('Error in invocation of alarms.' + method + '(optional string name, optional function callback): No matching signature.');
      return kit.answer(kit.call('alarms', method, [name]).then((v) => (v === null ? undefined : v)), callback);
    };
    kit.root.alarms = kit.guarded('alarms', {
      create: create,
      get: named('get'),
      getAll: kit.native('alarms', 'getAll', () => []),
      clear: named('clear'),
      clearAll: kit.native('alarms', 'clearAll', () => []),
      onAlarm: onAlarm,
    });
  };
})();
