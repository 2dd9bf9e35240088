  // The link-policy and sign-in functions (link_policy.js, auth_links.js), taken before any page
  // script runs, so that a page that replaces these globals later cannot steer where links go.
  const normalizePopupUrl = window.normalizePopupUrl;
  const requestsPopupWindow = window.requestsPopupWindow;
  const opensSignInPopups = window.opensSignInPopups;
  const createInternalUrlMatcher = window.createInternalUrlMatcher;
  const handleProtocolLinkClick = window.handleProtocolLinkClick;
  const isAuthLink = window.isAuthLink;
  const isAuthPopup = window.isAuthPopup;

  // Whether they were all there: the scripts that define them run before this one.
  function hasLinkPolicy() {
    return [normalizePopupUrl, requestsPopupWindow, opensSignInPopups, createInternalUrlMatcher,
            handleProtocolLinkClick, isAuthLink, isAuthPopup].every((fn) => typeof fn === "function");
  }
