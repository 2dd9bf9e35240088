// The rest of chrome.notifications: update, getPermissionLevel and their events, pictures given as
// blob: addresses (read here, where they live), and the namespace only with its permission.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.notifications = function (kit) {
    'use strict';
    if (!kit.root.notifications) return;
    if (!kit.permissions.has('notifications')) {
      delete kit.root.notifications;
      return;
    }
    const notifications = kit.root.notifications;
    // blob: addresses mean nothing outside this document: they go as data: addresses.
    const asDataUrl = (url) => fetch(url).then((r) => r.blob()).then((blob) => new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(new Error('Unable to download all specified images.'));
      reader.readAsDataURL(blob);
    }));
    async function inlined(options) {
      const out = kit.clone(options) || {};
      for (const key of ['iconUrl', 'imageUrl', 'appIconMaskUrl'])
        if (typeof out[key] === 'string' && out[key].startsWith('blob:')) out[key] = await asDataUrl(out[key]);
      return out;
    }
    const withOptions = (method) => function (...args) {
      const callback = kit.popCallback(args);
      if (method === 'create' && typeof args[0] !== 'string') args.unshift('');
      const [id, options] = args;
      if (typeof id !== 'string' || !options || typeof options !== 'object')
        throw new TypeError('Error in invocation of notifications.' + method + '(' +
          (method === 'create' ? 'optional ' : '') + 'string notificationId, notifications.NotificationOptions ' +
          'options, optional function callback): No matching signature.');
      return kit.answer(inlined(options).then((sent) => kit.call('notifications', method, [id, sent])), callback);
    };
    notifications.create = withOptions('create');
    notifications.update = withOptions('update');
    notifications.getPermissionLevel = kit.native('notifications', 'getPermissionLevel', () => []);
    notifications.onPermissionLevelChanged = kit.event('notifications.onPermissionLevelChanged');
    notifications.TemplateType = { BASIC: 'basic', IMAGE: 'image', LIST: 'list', PROGRESS: 'progress' };
    notifications.PermissionLevel = { GRANTED: 'granted', DENIED: 'denied' };
  };
})();
