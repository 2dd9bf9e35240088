// Passkeys for pages, run at document start in the top frame. The engine has no WebAuthn of its
// own, so where its credential classes are missing they are defined here (in secure contexts, as
// the standard exposes them), and public-key create and get requests of the page's credential
// container go to the native passkey channel as JSON texts. The native side takes the page's
// origin from the engine and builds the client data itself; this script only carries options and
// answers, and gives the page objects shaped like the standard's credentials. Other credential
// requests keep the engine's own path, where it has one.
(function () {
  "use strict";

  if (window.top !== window || window.__VANU_PASSKEYS__) return;

  const MIN_TIMEOUT = 30000;
  const MAX_TIMEOUT = 600000;
  const DEFAULT_TIMEOUT = 300000;
  const NOT_ALLOWED_MESSAGE = "The operation either timed out or was not allowed.";

  // Built-ins kept before any page script runs, so a page that replaces them changes nothing here.
  const defineProperty = Object.defineProperty;
  const objectCreate = Object.create;
  const objectAssign = Object.assign;
  const getPrototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;
  const objectToString = Object.prototype.toString;
  const arrayFrom = Array.from;
  const isView = ArrayBuffer.isView;
  const parseJson = JSON.parse;
  const stringifyJson = JSON.stringify;
  const fromCharCode = String.fromCharCode;
  const encodeBase64 = window.btoa.bind(window);
  const decodeBase64 = window.atob.bind(window);
  const PromiseClass = Promise;
  const Bytes = Uint8Array;
  const DomException = DOMException;
  const TypeErrorClass = TypeError;

  // ---- the engine's classes, or ours where it has none --------------------------------------

  function defineClass(name, parent) {
    const existing = window[name];
    if (typeof existing === "function") return existing;
    const constructor = function () {
      throw new TypeErrorClass("Illegal constructor");
    };
    defineProperty(constructor, "name", { value: name, configurable: true });
    constructor.prototype = objectCreate(parent ? parent.prototype : Object.prototype, {
      constructor: { value: constructor, writable: true, configurable: true },
      [Symbol.toStringTag]: { value: name, configurable: true },
    });
    if (parent) setPrototypeOf(constructor, parent);
    defineProperty(window, name, { value: constructor, writable: true, configurable: true, enumerable: false });
    return constructor;
  }

  let definedContainer = false;
  let definedCredential = false;
  if (window.isSecureContext) {
    const Credential = defineClass("Credential", null);
    definedCredential = typeof window.PublicKeyCredential !== "function";
    defineClass("PublicKeyCredential", Credential);
    const AuthenticatorResponse = defineClass("AuthenticatorResponse", null);
    defineClass("AuthenticatorAttestationResponse", AuthenticatorResponse);
    defineClass("AuthenticatorAssertionResponse", AuthenticatorResponse);
    if (typeof window.CredentialsContainer !== "function") {
      const Container = defineClass("CredentialsContainer", null);
      definedContainer = true;
      const container = objectCreate(Container.prototype);
      const navigatorPrototype = getPrototypeOf(navigator);
      if (navigatorPrototype && !("credentials" in navigator)) {
        try {
          defineProperty(navigatorPrototype, "credentials", {
            get: function credentials() { return container; },
            enumerable: true,
            configurable: true,
          });
        } catch (error) {
          // A navigator that cannot take it leaves the page without credentials, as before.
        }
      }
    }
  }

  if (typeof window.PublicKeyCredential !== "function" || typeof window.CredentialsContainer !== "function") return;

  const PublicKeyCredentialClass = window.PublicKeyCredential;
  const ContainerClass = window.CredentialsContainer;
  const AttestationResponseClass = window.AuthenticatorAttestationResponse;
  const AssertionResponseClass = window.AuthenticatorAssertionResponse;

  defineProperty(window, "__VANU_PASSKEYS__", { value: true, writable: false, enumerable: false, configurable: false });

  const nativeCreate = ContainerClass.prototype.create;
  const nativeGet = ContainerClass.prototype.get;
  let nextId = 0;
  let available;

  // ---- errors ---------------------------------------------------------------------------------

  function notAllowed() {
    return new DomException(NOT_ALLOWED_MESSAGE, "NotAllowedError");
  }

  function abortReason(signal) {
    return signal.reason !== undefined ? signal.reason : new DomException("The operation was aborted.", "AbortError");
  }

  // ---- bytes ----------------------------------------------------------------------------------

  function bytesOf(source) {
    if (objectToString.call(source) === "[object ArrayBuffer]") return new Bytes(source);
    if (isView(source)) return new Bytes(source.buffer, source.byteOffset, source.byteLength);
    throw new TypeErrorClass("Expected an ArrayBuffer or a view of one");
  }

  function toBase64Url(source) {
    const bytes = bytesOf(source);
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return encodeBase64(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  function fromBase64Url(text) {
    let base64 = String(text).replace(/-/g, "+").replace(/_/g, "/");
    while (base64.length % 4 !== 0) base64 += "=";
    const binary = decodeBase64(base64);
    const bytes = new Bytes(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  function descriptors(list) {
    return arrayFrom(list || [], function (entry) {
      return { type: entry.type, id: toBase64Url(entry.id) };
    });
  }

  // ---- requests -------------------------------------------------------------------------------

  function createRequest(options) {
    const user = options.user;
    const request = {
      kind: "create",
      publicKey: {
        challenge: toBase64Url(options.challenge),
        rp: { id: options.rp ? options.rp.id : undefined },
        user: {
          id: toBase64Url(user.id),
          name: user.name ? String(user.name) : "",
          displayName: user.displayName ? String(user.displayName) : "",
        },
        pubKeyCredParams: arrayFrom(options.pubKeyCredParams || [], function (entry) {
          return { type: entry.type, alg: entry.alg };
        }),
        excludeCredentials: descriptors(options.excludeCredentials),
      },
    };
    if (options.authenticatorSelection) {
      request.publicKey.authenticatorSelection = {
        authenticatorAttachment: options.authenticatorSelection.authenticatorAttachment,
      };
    }
    if (options.extensions) request.publicKey.extensions = { credProps: !!options.extensions.credProps };
    return request;
  }

  function getRequest(options) {
    return {
      kind: "get",
      publicKey: {
        challenge: toBase64Url(options.challenge),
        rpId: options.rpId,
        allowCredentials: descriptors(options.allowCredentials),
      },
    };
  }

  // The shell's passkey channel, looked up at every call.
  function channel() {
    const internals = window.__VANU_INTERNALS__;
    return internals && typeof internals.postPasskey === "function" ? internals : null;
  }

  function call(request) {
    const internals = channel();
    if (!internals) return PromiseClass.reject(notAllowed());
    let sent;
    try {
      sent = PromiseClass.resolve(internals.postPasskey(stringifyJson(request)));
    } catch (error) {
      return PromiseClass.reject(error);
    }
    return sent.then(function (text) {
      let reply;
      try {
        reply = parseJson(text);
      } catch (error) {
        throw notAllowed();
      }
      if (!reply || typeof reply !== "object") throw notAllowed();
      if (reply.error === "TypeError") throw new TypeErrorClass(reply.message || "Invalid options");
      if (reply.error !== undefined) {
        throw new DomException(reply.message || NOT_ALLOWED_MESSAGE, String(reply.error));
      }
      return reply;
    });
  }

  function postCancel(id) {
    const internals = channel();
    if (!internals) return;
    try {
      PromiseClass.resolve(internals.postPasskey(stringifyJson({ kind: "cancel", id: id }))).catch(function () {});
    } catch (error) {
      // A cancellation that cannot be sent changes nothing for the page.
    }
  }

  function timeoutOf(value) {
    if (typeof value !== "number" || !(value > 0)) return DEFAULT_TIMEOUT;
    return Math.min(MAX_TIMEOUT, Math.max(MIN_TIMEOUT, value));
  }

  function ceremony(signal, timeout, build) {
    return new PromiseClass(function (resolve, reject) {
      if (signal && signal.aborted) {
        reject(abortReason(signal));
        return;
      }
      let request;
      try {
        request = build();
      } catch (error) {
        reject(error);
        return;
      }
      const id = ++nextId;
      request.id = id;

      let settled = false;
      let timer;
      function onAbort() { stop(abortReason(signal)); }
      function onPageHide() { stop(notAllowed()); }
      function disarm() {
        settled = true;
        window.clearTimeout(timer);
        if (signal) signal.removeEventListener("abort", onAbort);
        window.removeEventListener("pagehide", onPageHide);
      }
      function stop(reason) {
        if (settled) return;
        disarm();
        postCancel(id);
        reject(reason);
      }
      if (signal) signal.addEventListener("abort", onAbort);
      window.addEventListener("pagehide", onPageHide);
      timer = window.setTimeout(function () { stop(notAllowed()); }, timeoutOf(timeout));

      call(request).then(function (reply) {
        if (settled) return;
        disarm();
        try {
          resolve(credentialFrom(reply));
        } catch (error) {
          reject(error);
        }
      }, function (error) {
        if (settled) return;
        disarm();
        reject(error);
      });
    });
  }

  // ---- credentials ----------------------------------------------------------------------------

  // An object whose prototype chain reaches the class's prototype, with the values as members of a
  // middle object: functions writable, everything else read-only getters. So `instanceof` holds,
  // Object.keys is empty, and methods such as toJSON can be replaced.
  function shaped(constructor, members) {
    const middle = objectCreate(constructor ? constructor.prototype : Object.prototype);
    for (const [name, value] of members) {
      if (typeof value === "function") {
        defineProperty(middle, name, { value: value, writable: true, enumerable: true, configurable: true });
      } else {
        defineProperty(middle, name, { get: function () { return value; }, enumerable: true, configurable: true });
      }
    }
    return objectCreate(middle);
  }

  function credentialFrom(reply) {
    const answer = reply.response || {};
    const creation = typeof answer.attestationObject === "string";
    const clientDataJSON = fromBase64Url(answer.clientDataJSON);
    const extensionResults = reply.clientExtensionResults || {};
    let response;
    let responseJson;
    if (creation) {
      const transports = arrayFrom(answer.transports || []);
      response = shaped(AttestationResponseClass, [
        ["clientDataJSON", clientDataJSON],
        ["attestationObject", fromBase64Url(answer.attestationObject)],
        ["getTransports", function getTransports() { return transports.slice(); }],
        ["getAuthenticatorData", function getAuthenticatorData() { return fromBase64Url(answer.authenticatorData); }],
        ["getPublicKey", function getPublicKey() { return fromBase64Url(answer.publicKey); }],
        ["getPublicKeyAlgorithm", function getPublicKeyAlgorithm() { return answer.publicKeyAlgorithm; }],
      ]);
      responseJson = function () {
        return {
          clientDataJSON: answer.clientDataJSON,
          attestationObject: answer.attestationObject,
          authenticatorData: answer.authenticatorData,
          publicKey: answer.publicKey,
          publicKeyAlgorithm: answer.publicKeyAlgorithm,
          transports: transports.slice(),
        };
      };
    } else {
      const userHandle = answer.userHandle ? fromBase64Url(answer.userHandle) : null;
      response = shaped(AssertionResponseClass, [
        ["clientDataJSON", clientDataJSON],
        ["authenticatorData", fromBase64Url(answer.authenticatorData)],
        ["signature", fromBase64Url(answer.signature)],
        ["userHandle", userHandle],
      ]);
      responseJson = function () {
        return {
          clientDataJSON: answer.clientDataJSON,
          authenticatorData: answer.authenticatorData,
          signature: answer.signature,
          userHandle: answer.userHandle ? answer.userHandle : null,
        };
      };
    }
    return shaped(PublicKeyCredentialClass, [
      ["id", reply.id],
      ["rawId", fromBase64Url(reply.id)],
      ["type", "public-key"],
      ["authenticatorAttachment", "platform"],
      ["response", response],
      ["getClientExtensionResults", function getClientExtensionResults() { return objectAssign({}, extensionResults); }],
      ["toJSON", function toJSON() {
        return {
          id: reply.id,
          rawId: reply.id,
          type: "public-key",
          authenticatorAttachment: "platform",
          clientExtensionResults: objectAssign({}, extensionResults),
          response: responseJson(),
        };
      }],
    ]);
  }

  // ---- the page's entry points ------------------------------------------------------------------

  function engineOr(native, receiver, args) {
    if (typeof native === "function") return native.apply(receiver, args);
    // Our own container has no other kinds of credentials to offer.
    return PromiseClass.reject(new DomException("The operation is not supported.", "NotSupportedError"));
  }

  const entryPoints = {
    create(options) {
      if (!options || !options.publicKey) return engineOr(nativeCreate, this, arguments);
      if (options.mediation === "conditional") return PromiseClass.reject(notAllowed());
      const publicKey = options.publicKey;
      return ceremony(options.signal, publicKey.timeout, function () { return createRequest(publicKey); });
    },
    get(options) {
      if (!options || !options.publicKey) return engineOr(nativeGet, this, arguments);
      const signal = options.signal;
      if (options.mediation === "conditional") {
        // Autofill is not offered: the request stays pending until the page gives it up.
        return new PromiseClass(function (resolve, reject) {
          if (!signal) return;
          if (signal.aborted) reject(abortReason(signal));
          else signal.addEventListener("abort", function () { reject(abortReason(signal)); }, { once: true });
        });
      }
      const publicKey = options.publicKey;
      return ceremony(signal, publicKey.timeout, function () { return getRequest(publicKey); });
    },
    // Only on a container of our own: there are no other kinds of credentials to keep.
    store() {
      return engineOr(undefined, this, arguments);
    },
    preventSilentAccess() {
      return PromiseClass.resolve(undefined);
    },
  };

  function isAvailable() {
    if (available !== undefined) return PromiseClass.resolve(available);
    return call({ kind: "available" }).then(function (reply) {
      available = !!reply.available;
      return available;
    }, function () {
      return false;
    });
  }

  const statics = {
    isUserVerifyingPlatformAuthenticatorAvailable() {
      return isAvailable();
    },
    isConditionalMediationAvailable() {
      return PromiseClass.resolve(false);
    },
    getClientCapabilities() {
      return isAvailable().then(function (answer) {
        return {
          conditionalCreate: false,
          conditionalGet: false,
          hybridTransport: false,
          passkeyPlatformAuthenticator: answer,
          userVerifyingPlatformAuthenticator: answer,
          relatedOrigins: false,
          signalAllAcceptedCredentials: false,
          signalCurrentUserDetails: false,
          signalUnknownCredential: false,
          "extension:credProps": true,
        };
      });
    },
  };

  function replace(target, name, value) {
    try {
      defineProperty(target, name, { value: value, writable: true, configurable: true });
    } catch (error) {
      // A page that froze the API keeps the engine's member.
    }
  }

  replace(ContainerClass.prototype, "create", entryPoints.create);
  replace(ContainerClass.prototype, "get", entryPoints.get);
  if (definedContainer) {
    replace(ContainerClass.prototype, "store", entryPoints.store);
    replace(ContainerClass.prototype, "preventSilentAccess", entryPoints.preventSilentAccess);
  }
  replace(PublicKeyCredentialClass, "isUserVerifyingPlatformAuthenticatorAvailable",
    statics.isUserVerifyingPlatformAuthenticatorAvailable);
  replace(PublicKeyCredentialClass, "isConditionalMediationAvailable", statics.isConditionalMediationAvailable);
  if (definedCredential || typeof PublicKeyCredentialClass.getClientCapabilities === "function") {
    replace(PublicKeyCredentialClass, "getClientCapabilities", statics.getClientCapabilities);
  }
})();
