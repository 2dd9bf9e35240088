  // Which addresses belong to the wrapped site: the configured pattern, else the same root domain.
  // Pure: node tests load this part alone, with NativeURL and NativeRegExp given.

  // Two-label public suffixes under which a registrable domain has three labels. Not the Public
  // Suffix List: any other suffix counts as one label.
  const MULTI_PART_PUBLIC_SUFFIXES = Object.freeze([
    "co.uk", "org.uk", "ac.uk", "gov.uk",
    "com.au", "net.au", "org.au",
    "co.jp", "ne.jp", "or.jp",
    "co.kr", "co.in", "com.br", "com.cn", "com.tw", "com.hk", "com.sg",
    "github.io", "netlify.app", "vercel.app",
  ]);

  function getRootDomain(hostname) {
    const host = String(hostname === undefined || hostname === null ? "" : hostname).toLowerCase();
    if (!host) return "";
    const labels = host.split(".").filter((label) => label !== "");
    if (labels.length <= 1) return host;
    const lastTwo = labels.slice(-2).join(".");
    if (labels.length >= 3 && MULTI_PART_PUBLIC_SUFFIXES.includes(lastTwo)) {
      return labels.slice(-3).join(".");
    }
    return lastTwo;
  }

  function createInternalUrlMatcher(pattern) {
    let regex = null;
    if (typeof pattern === "string" && pattern !== "") {
      try {
        regex = new NativeRegExp(pattern);
      } catch (error) {
        console.warn("[Vanu] Invalid internal_url_regex pattern:", error);
      }
    }
    return function isInternalUrl(url, baseUrl) {
      if (regex) {
        let text;
        try {
          text = new NativeURL(url, baseUrl).href;
        } catch (error) {
          text = String(url);
        }
        return regex.test(text);
      }
      let target;
      let base;
      try {
        base = new NativeURL(baseUrl);
        target = new NativeURL(url, base);
      } catch (error) {
        return false;
      }
      const host = target.hostname.toLowerCase();
      const baseHost = base.hostname.toLowerCase();
      return host === baseHost || getRootDomain(host) === getRootDomain(baseHost);
    };
  }
