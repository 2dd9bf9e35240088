  // ---------------------------------------------------------------------------------------------
  // 5. Notifications and the badge
  // ---------------------------------------------------------------------------------------------
  // The Notification replacement and the Badging API install here, synchronously at document
  // start (see installAtDocumentStart), so that a page's feature detection already finds them.
  // A web notification becomes a desktop notification (send_notification / close_notification);
  // a click on it comes back through window.__vanuNotificationClick. Notifications the user has
  // not seen yet count on the launcher badge until the next click or key press in the page,
  // unless the page drives the badge itself through navigator.setAppBadge.

  const MAX_TRACKED_NOTIFICATIONS = 200;
  const FOCUS_CLICK_WINDOW_MS = 60000;
  const MAX_BADGE_COUNT = 99999;
  const BADGE_DOT = "\u2022";
  const NOTIFICATION_EVENT_TYPES = ["show", "click", "close", "error"];

  let permVal = "granted";
  let pageManagedBadge = false;  // the page set a count or the dot: no automatic counting
  let autoBadgeActive = false;   // the badge holds a count made by notifications
  const liveNotifications = new Map();  // id -> notification, oldest first
  let notifSeq = 0;
  let interactionSeq = 0;
  // The notification a focus of the window counts as clicked, where the desktop cannot tell us
  // about the click itself: { id, at }.
  let pendingFocusClick = null;

  // Letters, digits and "-" only, well under the native side's 64 characters.
  function makeNotificationId() {
    return "vanu-" + notifSeq + "-" + Math.random().toString(36).slice(2, 10);
  }

  function optionOr(value, fallback) {
    return value === undefined ? fallback : value;
  }

  function notificationIcon(icon) {
    if (typeof icon === "string" && icon.startsWith("/")) return window.location.origin + icon;
    return icon;
  }

  function fireNotificationEvent(notification, type) {
    notification.dispatchEvent(new Event(type));
  }

  function isLiveNotification(notification) {
    return !!notification && typeof notification === "object" &&
      liveNotifications.get(notification._id) === notification;
  }

  function forgetNotification(id) {
    liveNotifications.delete(id);
    if (pendingFocusClick && pendingFocusClick.id === id) pendingFocusClick = null;
  }

  function withdrawNotification(id) {
    invokeNative("close_notification", { id }).catch((error) => {
      console.error("[Vanu] Failed to withdraw notification:", error);
    });
  }

  function closeNotification(notification) {
    if (!isLiveNotification(notification)) return;
    forgetNotification(notification._id);
    withdrawNotification(notification._id);
    // Like the engine's own: "close" never fires inside the call that closed it.
    setTimeout(() => fireNotificationEvent(notification, "close"), 0);
  }

  function countUnreadNotification() {
    if (pageManagedBadge) return;
    autoBadgeActive = true;
    invokeNative("increment_dock_badge", {}).catch(() => {});
  }

  function sendNotification(notification) {
    const id = notification._id;
    let background = true;
    try {
      background = !document.hasFocus();
    } catch (error) {
      background = true;
    }
    const raisedAt = Date.now();
    const interactionAtRaise = interactionSeq;
    const sequence = notifSeq;
    pendingFocusClick = null;

    const params = {
      id,
      title: notification.title,
      body: notification.body,
      icon: notification.icon,
      silent: notification.silent,
    };
    invokeNative("send_notification", { params }).then((outcome) => {
      if (!isLiveNotification(notification)) {
        // Closed while on its way: the first withdrawal may have reached native code before the
        // delivery did.
        withdrawNotification(id);
        return;
      }
      const answer = outcome && typeof outcome === "object" ? outcome : {};
      const unread = interactionSeq === interactionAtRaise;
      if (answer.suppressed === true) {
        // Another window is showing the same message; ours only clears with the shared badge.
        forgetNotification(id);
        if (unread && !pageManagedBadge) autoBadgeActive = true;
        return;
      }
      if (unread && sequence === notifSeq && background && !answer.nativeClick) {
        pendingFocusClick = { id, at: raisedAt };
      }
      fireNotificationEvent(notification, "show");
      if (unread) countUnreadNotification();
    }, () => {
      if (!isLiveNotification(notification)) return;
      forgetNotification(id);
      fireNotificationEvent(notification, "error");
    });
  }

  function createNotificationTarget(newTarget) {
    try {
      return Reflect.construct(EventTarget, [], newTarget);
    } catch (error) {
      // Engines whose EventTarget cannot be constructed: a fragment is an event target too.
      const fragment = document.createDocumentFragment();
      Object.setPrototypeOf(fragment, newTarget.prototype);
      return fragment;
    }
  }

  function VanuNotification(title, options) {
    if (!new.target) {
      throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    }
    const notification = createNotificationTarget(new.target);
    const settings = options === undefined || options === null ? {} : Object(options);
    notifSeq++;
    const id = makeNotificationId();

    notification.title = title === undefined ? "" : String(title);
    notification.body = optionOr(settings.body, "");
    notification.tag = optionOr(settings.tag, "");
    notification.data = optionOr(settings.data, null);
    notification.dir = optionOr(settings.dir, "auto");
    notification.lang = optionOr(settings.lang, "");
    notification.silent = optionOr(settings.silent, false);
    notification.requireInteraction = optionOr(settings.requireInteraction, false);
    notification.timestamp = optionOr(settings.timestamp, Date.now());
    notification.icon = notificationIcon(optionOr(settings.icon, ""));
    Object.defineProperty(notification, "_id", { value: id });
    Object.defineProperty(notification, "_handlers", { value: {} });

    // A tag names one notification: the new one replaces the old, which is no longer clickable.
    if (notification.tag !== "") {
      for (const other of Array.from(liveNotifications.values())) {
        if (other.tag === notification.tag) closeNotification(other);
      }
    }
    liveNotifications.set(id, notification);
    while (liveNotifications.size > MAX_TRACKED_NOTIFICATIONS) {
      closeNotification(liveNotifications.values().next().value);
    }
    sendNotification(notification);
    return notification;
  }

  // The class's prototype and statics; made only once the engine is known to have event targets.
  function prepareNotificationClass() {
    VanuNotification.prototype = Object.create(EventTarget.prototype, {
      constructor: { value: VanuNotification, writable: true, configurable: true },
    });

    VanuNotification.prototype.close = function () {
      closeNotification(this);
    };

    for (const type of NOTIFICATION_EVENT_TYPES) {
      Object.defineProperty(VanuNotification.prototype, "on" + type, {
        enumerable: true,
        configurable: true,
        get() {
          const entry = this._handlers && this._handlers[type];
          return entry ? entry.handler : null;
        },
        set(handler) {
          const handlers = this._handlers;
          if (!handlers) return;
          const previous = handlers[type];
          if (previous) {
            this.removeEventListener(type, previous.listener);
            delete handlers[type];
          }
          if (typeof handler !== "function") return;
          const listener = (event) => handler.call(this, event);
          handlers[type] = { handler, listener };
          this.addEventListener(type, listener);
        },
      });
    }

    VanuNotification.requestPermission = function (callback) {
      if (typeof callback === "function") {
        try {
          callback(permVal);
        } catch (error) {
          console.error(error);
        }
      }
      return Promise.resolve(permVal);
    };

    Object.defineProperty(VanuNotification, "permission", {
      enumerable: true,
      configurable: true,
      get() {
        return permVal;
      },
      set(value) {
        permVal = value;
      },
    });
  }

  // Native code calls this after the user clicked the desktop notification with this id.
  function handleNativeNotificationClick(id) {
    // The window comes forward with the click; that focus is not a click on another notification.
    pendingFocusClick = null;
    const notification = liveNotifications.get(id);
    if (notification) fireNotificationEvent(notification, "click");
  }

  // Where no click comes back from the desktop, the user's switching to the window soon after a
  // notification arrived in the background stands for a click on it.
  function handleWindowFocus(event) {
    if (event.target !== window) return;
    interactionSeq++;
    const candidate = pendingFocusClick;
    pendingFocusClick = null;
    if (!candidate || Date.now() - candidate.at > FOCUS_CLICK_WINDOW_MS) return;
    const notification = liveNotifications.get(candidate.id);
    if (notification) fireNotificationEvent(notification, "click");
  }

  // The user is reading the page: what the notifications counted on the badge has been seen.
  function handlePageInteraction() {
    interactionSeq++;
    pendingFocusClick = null;
    if (pageManagedBadge || !autoBadgeActive) return;
    autoBadgeActive = false;
    invokeNative("clear_dock_badge", {}).catch(() => {});
  }

  function runBadgeCommand(command, args) {
    return invokeNative(command, args).then(() => undefined, () => undefined);
  }

  function setAppBadge(count) {
    if (count === undefined) {
      pageManagedBadge = true;
      autoBadgeActive = false;
      return runBadgeCommand("set_dock_badge_label", { label: BADGE_DOT });
    }
    let value;
    try {
      value = Number(count);
    } catch (error) {
      value = NaN;
    }
    if (!Number.isFinite(value)) {
      return Promise.reject(new TypeError("Badge count must be a finite number."));
    }
    const whole = Math.floor(value);
    autoBadgeActive = false;
    if (whole <= 0) {
      pageManagedBadge = false;
      return runBadgeCommand("clear_dock_badge", {});
    }
    pageManagedBadge = true;
    return runBadgeCommand("set_dock_badge", { count: Math.min(whole, MAX_BADGE_COUNT) });
  }

  function clearAppBadge() {
    pageManagedBadge = false;
    autoBadgeActive = false;
    return runBadgeCommand("clear_dock_badge", {});
  }

  function defineNavigatorMethod(name, method) {
    try {
      Object.defineProperty(nativeNavigator, name, {
        value: method, writable: true, configurable: true, enumerable: true,
      });
    } catch (error) {
      console.error("[Vanu] Failed to install navigator." + name + ":", error);
    }
  }

  function installNotifications() {
    const native = nativeHandle();
    if (!native || !native.core || typeof native.core.invoke !== "function") return;
    if (typeof EventTarget !== "function" || typeof Event !== "function") return;
    prepareNotificationClass();
    try {
      Object.defineProperty(window, "Notification", {
        value: VanuNotification, writable: true, configurable: true, enumerable: false,
      });
    } catch (error) {
      // A page world that refuses the replacement keeps the engine's own.
    }
    Object.defineProperty(window, "__vanuNotificationClick", {
      value: handleNativeNotificationClick, writable: true, configurable: true, enumerable: false,
    });
    defineNavigatorMethod("setAppBadge", setAppBadge);
    defineNavigatorMethod("clearAppBadge", clearAppBadge);
    window.addEventListener("focus", handleWindowFocus);
    document.addEventListener("click", handlePageInteraction, true);
    document.addEventListener("keydown", handlePageInteraction, true);
  }
