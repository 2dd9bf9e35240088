  // Sign-in address matching. Pure but for the page's address and configuration: node tests load
  // this part alone, with NativeURL, getRootDomain, readConfig and window.location given.

  const SIGN_IN_PARAMS = [
    "client_id", "redirect_uri", "response_type", "code_challenge", "samlrequest", "samlresponse",
    "relaystate", "wtrealm", "wreply", "logintorp", "openid.mode", "openid.return_to",
  ];

  const SIGN_IN_PATH = /\/(?:oauth|oauth2|auth|authorize|signin|login|servicelogin)(?:\/|$)/;
  // The words after saml/sso may run on ("/saml2/sso_login", "/sso/saml2"): providers name
  // these endpoints freely, so only the leading word is matched.
  const ENTERPRISE_PATHS = [
    /\/saml2?\/(?:sso|acs|login|metadata|consume|redirect|callback|continue)/,
    /\/sso\/(?:saml|oidc|oauth|login|authorize|redirect|callback|acs|start|continue|metadata)/,
    /\/adfs\/ls\b/,
  ];

  // Identity providers whose whole host is a sign-in flow.
  const PROVIDER_HOSTS = [
    /^accounts\.google\.(?:com|[a-z]{2}|com\.[a-z]{2}|co\.[a-z]{2})$/,
    /^login\.(?:microsoftonline|live|microsoft)\.com$/,
  ];
  // Provider hosts that are a sign-in flow only on certain paths.
  const PROVIDER_ENDPOINTS = [
    { host: /^appleid\.apple\.com$/, path: /^\/auth(?:\/|$)/ },
    { host: /^(?:www\.)?facebook\.com$/, path: /^\/(?:[^/]+\/)?dialog\/oauth(?:\/|$)/ },
  ];
  // Enterprise single sign-on tenants: one label in front of the vendor's domain.
  const ENTERPRISE_TENANTS = [
    /^(?!www\.)[a-z0-9-]+\.okta\.com$/,
    /^(?!www\.)[a-z0-9-]+\.onelogin\.com$/,
  ];

  const AUTH_WINDOW_NAMES = [
    "AppleAuthentication", "oauth2", "oauth", "google-auth", "auth-popup", "signin", "login",
  ];

  function matchesAuthUrl(url, baseUrl) {
    function isProviderHost(host, path) {
      if (PROVIDER_HOSTS.some((rule) => rule.test(host))) return true;
      if (PROVIDER_ENDPOINTS.some((rule) => rule.host.test(host) && rule.path.test(path))) return true;
      return ENTERPRISE_TENANTS.some((rule) => rule.test(host));
    }

    function isSignInPath(path) {
      return SIGN_IN_PATH.test(path) || ENTERPRISE_PATHS.some((rule) => rule.test(path));
    }

    function rootOf(address) {
      try {
        const root = getRootDomain(new NativeURL(address).hostname);
        return root || null;
      } catch (error) {
        return null;
      }
    }

    function decodeQueryPart(text) {
      try {
        return decodeURIComponent(text.replace(/\+/g, " "));
      } catch (error) {
        return text;
      }
    }

    function isHttpAddressOn(text, roots) {
      let address;
      try {
        address = new NativeURL(text);
      } catch (error) {
        return false;
      }
      if (address.protocol !== "http:" && address.protocol !== "https:") return false;
      return roots.has(getRootDomain(address.hostname));
    }

    // The sign-in flow belongs to this site: same root domain as the page or the configured
    // start address, a sign-in query parameter, or a return address on those root domains.
    function tiedToThisSite(address, base) {
      const roots = new Set();
      for (const candidate of [base, readConfig().url]) {
        const root = typeof candidate === "string" ? rootOf(candidate) : null;
        if (root) roots.add(root);
      }
      if (roots.has(getRootDomain(address.hostname))) return true;
      const query = address.search.replace(/^\?/, "");
      if (!query) return false;
      for (const piece of query.split("&")) {
        if (!piece) continue;
        const eq = piece.indexOf("=");
        const name = decodeQueryPart(eq < 0 ? piece : piece.slice(0, eq)).toLowerCase();
        if (SIGN_IN_PARAMS.includes(name)) return true;
        const raw = eq < 0 ? "" : piece.slice(eq + 1);
        if (isHttpAddressOn(raw, roots) || isHttpAddressOn(decodeQueryPart(raw), roots)) return true;
      }
      return false;
    }

    if (typeof getRootDomain !== "function") return false;
    const base = baseUrl === undefined ? window.location.href : baseUrl;
    let address;
    try {
      address = new NativeURL(url, base);
    } catch (error) {
      return false;
    }
    let matched = false;
    try {
      const host = address.hostname.toLowerCase();
      const path = address.pathname.toLowerCase();
      matched = isProviderHost(host, path) || (isSignInPath(path) && tiedToThisSite(address, base));
    } catch (error) {
      return false;
    }
    if (matched) console.log("[Vanu] OAuth URL detected:", url);
    return matched;
  }

  function isAuthLink(url) {
    return matchesAuthUrl(url);
  }

  function isAuthPopup(url, name) {
    if (typeof name === "string" && AUTH_WINDOW_NAMES.includes(name)) return true;
    return matchesAuthUrl(url);
  }
