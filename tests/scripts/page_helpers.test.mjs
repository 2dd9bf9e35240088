// The page scripts' pure helpers, loaded alone from their parts under scripts/lib/: file names from
// addresses, which addresses belong to the wrapped site, and sign-in addresses.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const parts = new URL("../../scripts/lib/", import.meta.url);

// Runs the parts in one closure, as the joined scripts do, and hands back the named functions.
function load(files, names, page = {}) {
  const source = files.map((file) => readFileSync(new URL(file, parts), "utf8")).join("\n");
  const window = { location: { href: page.href || "https://app.example.com/" }, vanuConfig: page.config };
  const context = vm.createContext({ URL, RegExp, window, console: { log() {}, warn() {} } });
  return vm.runInContext(
    "(function () {\nconst NativeURL = URL;\nconst NativeRegExp = RegExp;\n" + source +
      "\nreturn { " + names.join(", ") + " };\n})()",
    context);
}

test("file names come from the address's last segment, decoded only when safe", () => {
  const { getFilenameFromUrl } = load(["file_names.js"], ["getFilenameFromUrl"]);
  const named = [
    ["https://files.example/a/report.pdf", "report.pdf"],
    ["https://files.example/a/report.pdf?download=1#top", "report.pdf"],
    ["https://files.example/na%C3%AFve%20plan.txt", "naïve plan.txt"],
    // Decoding would make a path or an invisible character: the segment stays as written.
    ["https://files.example/%2Fetc%2Fpasswd.txt", "%2Fetc%2Fpasswd.txt"],
    ["https://files.example/a%E2%80%AEtxt.exe", "a%E2%80%AEtxt.exe"],
    ["https://files.example/bad%E0%A4%A.txt", "bad%E0%A4%A.txt"],
  ];
  for (const [address, name] of named) assert.equal(getFilenameFromUrl(address), name, address);

  const generated = [
    ["https://img.example/photo?format=jpeg", /^image-[0-9TZ-]+\.jpg$/],
    ["https://img.example/pictures/cat", /^image-[0-9TZ-]+\.png$/],
    ["https://img.example/pictures/anim-gif", /^image-[0-9TZ-]+\.gif$/],
    ["data:image/svg+xml;base64,PHN2Zz4=", /^image-[0-9TZ-]+\.svg$/],
    ["data:image/jpeg;base64,AAAA", /^image-[0-9TZ-]+\.jpg$/],
    ["not an address", /^image-[0-9TZ-]+\.png$/],
  ];
  for (const [address, pattern] of generated) assert.match(getFilenameFromUrl(address), pattern, address);
});

test("internal addresses: the configured pattern, else the same root domain", () => {
  const { createInternalUrlMatcher, getRootDomain } =
    load(["internal_urls.js"], ["createInternalUrlMatcher", "getRootDomain"]);
  assert.equal(getRootDomain("a.b.example.co.uk"), "example.co.uk");
  assert.equal(getRootDomain("App.Example.COM"), "example.com");
  assert.equal(getRootDomain("localhost"), "localhost");

  const sameSite = createInternalUrlMatcher(undefined);
  const base = "https://app.example.com/home";
  const cases = [
    ["https://app.example.com/other", true],
    ["/relative/path", true],
    ["https://docs.example.com/", true],
    ["https://example.org/", false],
    ["https://shop.example.co.uk/", false],
    ["mailto:someone@example.com", false],
  ];
  for (const [address, internal] of cases) assert.equal(sameSite(address, base), internal, address);
  assert.equal(createInternalUrlMatcher("")("https://docs.example.com/", base), true, "empty pattern: root domain");
  assert.equal(sameSite("https://app.example.com/", "not a base"), false);

  const pattern = createInternalUrlMatcher("^https://(app|auth)\\.example\\.com/");
  assert.equal(pattern("https://auth.example.com/x", base), true);
  assert.equal(pattern("https://docs.example.com/x", base), false, "the pattern alone decides");
  assert.equal(pattern("/x", base), true, "relative addresses are resolved first");
  // A pattern that does not compile is ignored: the root domain decides.
  assert.equal(createInternalUrlMatcher("(")("https://docs.example.com/", base), true);
});

test("sign-in addresses: providers, and sign-in paths tied to this site", () => {
  const files = ["prelude.js", "internal_urls.js", "sign_in_urls.js"];
  const names = ["matchesAuthUrl", "isAuthLink", "isAuthPopup"];
  const page = { href: "https://app.example.com/start", config: { url: "https://app.example.com/" } };
  const { matchesAuthUrl, isAuthPopup } = load(files, names, page);
  const cases = [
    ["https://accounts.google.com/o/oauth2/v2/auth", true],
    ["https://accounts.google.co.uk/", true],
    ["https://login.microsoftonline.com/common/oauth2/authorize", true],
    ["https://appleid.apple.com/auth/authorize", true],
    ["https://appleid.apple.com/account/manage", false],
    ["https://www.facebook.com/v18.0/dialog/oauth?client_id=1", true],
    ["https://acme.okta.com/app/x", true],
    ["https://www.okta.com/", false],
    // A sign-in path counts on this site, with a sign-in parameter, or returning to this site.
    ["https://id.example.com/login", true],
    ["https://other.example/oauth/authorize?client_id=abc", true],
    ["https://other.example/login?next=https%3A%2F%2Fapp.example.com%2Fdone", true],
    ["https://other.example/login", false],
    ["https://other.example/login?next=https%3A%2F%2Fevil.example%2F", false],
    ["https://id.example.com/saml2/sso_login", true],
    ["https://id.example.com/profile", false],
    ["javascript:alert(1)", false],
  ];
  for (const [address, signIn] of cases) assert.equal(matchesAuthUrl(address), signIn, address);
  assert.equal(isAuthPopup("https://other.example/", "oauth2"), true, "a sign-in window name");
  assert.equal(isAuthPopup("https://other.example/", "help"), false);

  // Without a configured address only the page's own site ties a sign-in path to it.
  const bare = load(files, names, { href: "https://other.example/" });
  assert.equal(bare.matchesAuthUrl("https://other.example/login"), true);
  assert.equal(bare.matchesAuthUrl("https://id.example.com/login"), false);
});
