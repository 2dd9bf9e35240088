// The passkeys page script in a real web view: the classes it defines, what it posts to the passkey
// channel (ids, time-outs, cancellations), how it turns replies into credentials and errors.
#include "command_bridge_fixture.h"

#include <optional>

#include "vanu_scripts.h"

namespace bridge_test {
namespace {

using nlohmann::json;

// Every message the passkeys script posts is parsed and kept in messages_ in arrival order.
// answer_ may reply at once. A message it does not answer keeps its reply in held_, so the page's
// request stays pending and can be answered later. While answer_ is unset, held_ indexes match
// messages_.
class PasskeyPageScript : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        server_->page("/frame", "<!doctype html><title>frame</title><p>inner</p>");
        server_->page("/with-frame", "<!doctype html><title>outer</title><iframe src=\"/frame\"></iframe>");
        platform::set_passkey_channel_handler(
            [this](const platform::PasskeyMessage& message, const platform::PasskeyReply& reply) {
                // A body that is not JSON parses to a discarded value, and a missing body becomes
                // null. Either is still recorded.
                json body = message.body ? json::parse(*message.body, nullptr, false) : json();
                messages_.push_back(body);
                std::optional<std::string> answer = answer_ ? answer_(body) : std::nullopt;
                if (answer)
                    reply.send(*answer);
                else
                    held_.push_back(reply);
            });
    }
    void TearDown() override {
        // Held replies are dropped before the base fixture's teardown runs.
        held_.clear();
        BridgeTest::TearDown();
    }

    // A view with the passkeys script (in every frame, to see it keep out of subframes), loaded.
    WebKitWebView* passkey_view(const std::string& path = "/") {
        WebKitWebView* view = make_view("vanu");
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        // An empty source means no script is found under that name, which fails here rather than
        // later.
        std::string source(vanu::scripts::lookup("passkeys.js"));
        EXPECT_FALSE(source.empty());
        // Injected into every frame at document start, so the iframe runs the script too, and the
        // test can check that the script keeps itself out of subframes.
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager keeps its own reference, so this one can be released at once.
        webkit_user_script_unref(script);
        EXPECT_TRUE(load(view, server_->url(path)));
        return view;
    }

    // Runs `body` (an async function body whose result is JSON-able) and parses what it returned.
    json run(WebKitWebView* view, const std::string& body) {
        // The body runs inside an async function, and its result is stringified in the page. js()
        // returns that string JSON-encoded, so it is parsed twice: "return 1 + 1;" gives the
        // string "2", then the number 2. A body that returns undefined stringifies to undefined
        // rather than a string, and counts as a failure.
        std::string text = js(view, "return JSON.stringify(await (async () => {" + body + "})());");
        json outer = json::parse(text, nullptr, false);
        if (outer.is_string()) return json::parse(outer.get<std::string>(), nullptr, false);
        ADD_FAILURE() << "script failed: " << text;
        return nullptr;
    }

    // Parsed bodies of every posted message, in order.
    std::vector<json> messages_;
    // Replies that answer_ did not give, in the order their messages came.
    std::vector<platform::PasskeyReply> held_;
    // When this is unset, or returns nullopt, the reply is held.
    std::function<std::optional<std::string>(const json&)> answer_;
};

// Helpers the page-side scripts share.
const std::string page_helpers = R"JS(
  const bytes = (...values) => new Uint8Array(values);
  const user = { id: bytes(1, 2, 3), name: "n", displayName: "d" };
  const failure = (e) => ({ name: e && e.name, message: e && e.message, type: e instanceof DOMException ? "DOMException" : e instanceof TypeError ? "TypeError" : typeof e });
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: failure(e) }));
  const tick = () => new Promise((resolve) => setTimeout(resolve, 50));
)JS";

TEST_F(PasskeyPageScript, DefinesTheStandardClassesInTheTopFrameOnly) {
    // The page first waits for the iframe to finish loading. The script must then define the six
    // classes in the top frame only, keep a single CredentialsContainer with methods named create
    // and get, and refuse direct construction with a TypeError. Its marker must be non-enumerable
    // and still present after delete.
    WebKitWebView* view = passkey_view("/with-frame");
    json seen = run(view, R"JS(
      const frame = document.querySelector("iframe");
      while (!frame.contentDocument || frame.contentDocument.readyState !== "complete") await new Promise((r) => setTimeout(r, 20));
      let constructed;
      try { new PublicKeyCredential(); constructed = "yes"; } catch (e) { constructed = e.constructor.name; }
      const before = navigator.credentials.create;
      delete window.__VANU_PASSKEYS__;
      return {
        classes: [typeof PublicKeyCredential, typeof Credential, typeof AuthenticatorResponse,
                  typeof AuthenticatorAttestationResponse, typeof AuthenticatorAssertionResponse, typeof CredentialsContainer],
        container: navigator.credentials instanceof CredentialsContainer,
        sameContainer: navigator.credentials === navigator.credentials,
        names: [navigator.credentials.create.name, navigator.credentials.get.name],
        constructed,
        chain: Object.getPrototypeOf(PublicKeyCredential.prototype) === Credential.prototype &&
               Object.getPrototypeOf(AuthenticatorAssertionResponse.prototype) === AuthenticatorResponse.prototype,
        marker: window.__VANU_PASSKEYS__,
        markerEnumerable: Object.keys(window).includes("__VANU_PASSKEYS__"),
        frameMarker: frame.contentWindow.__VANU_PASSKEYS__ === undefined,
        frameClasses: typeof frame.contentWindow.PublicKeyCredential,
        unchanged: navigator.credentials.create === before,
      };
    )JS");
    EXPECT_EQ(seen["classes"], json::parse(R"(["function","function","function","function","function","function"])"));
    EXPECT_EQ(seen["container"], true);
    EXPECT_EQ(seen["sameContainer"], true);
    EXPECT_EQ(seen["names"], json::parse(R"(["create","get"])"));
    EXPECT_EQ(seen["constructed"], "TypeError");
    EXPECT_EQ(seen["chain"], true);
    EXPECT_EQ(seen["marker"], true);
    EXPECT_EQ(seen["markerEnumerable"], false);
    EXPECT_EQ(seen["frameMarker"], true);
    EXPECT_EQ(seen["frameClasses"], "undefined");
    EXPECT_EQ(seen["unchanged"], true);

    // Running the script again in the same document changes nothing.
    std::string source(vanu::scripts::lookup("passkeys.js"));
    // The source runs a second time in the same document. The second run leaves create as it was,
    // and neither run posts anything.
    json again = run(view, "const before = navigator.credentials.create;\n" + source +
                               "\nreturn navigator.credentials.create === before;");
    EXPECT_EQ(again, true);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(PasskeyPageScript, IdsTimeoutsAndCancellations) {
    WebKitWebView* view = passkey_view();
    // setTimeout is replaced during the six creations, so each request's timer delay is recorded
    // and the timer never fires.
    json seen = run(view, page_helpers + R"JS(
      const delays = [];
      const realSetTimeout = window.setTimeout;
      window.setTimeout = (fn, delay) => { delays.push(delay); return 0; };
      const pending = [];
      for (const timeout of [1000, 10000000, 0, -5, "60000", undefined]) {
        pending.push(navigator.credentials.create({ publicKey: { challenge: bytes(1), rp: {}, user, pubKeyCredParams: [], timeout } }));
      }
      const thrown = await settle(navigator.credentials.create({ publicKey: { challenge: "text", rp: {}, user } }));
      const missingUser = await settle(navigator.credentials.get({ publicKey: { challenge: {} } }));
      window.setTimeout = realSetTimeout;

      const controller = new AbortController();
      const aborted = settle(navigator.credentials.get({ publicKey: { challenge: bytes(9), allowCredentials: [{ type: "public-key", id: bytes(255, 254) }] }, signal: controller.signal }));
      await tick();
      controller.abort("why");
      const reason = await aborted;
      const early = new AbortController();
      early.abort();
      const abortedEarly = await settle(navigator.credentials.create({ publicKey: { challenge: bytes(1), rp: {}, user }, signal: early.signal }));
      const conditionalCreate = await settle(navigator.credentials.create({ mediation: "conditional", publicKey: { challenge: bytes(1), rp: {}, user } }));
      const conditional = new AbortController();
      const conditionalGet = settle(navigator.credentials.get({ mediation: "conditional", publicKey: { challenge: bytes(1) }, signal: conditional.signal }));
      await tick();
      conditional.abort("gone");
      return { delays, thrown, missingUser, reason, abortedEarly, conditionalCreate, conditionalGet: await conditionalGet };
    )JS");
    // 1000 is raised to 30000 and 10000000 is cut to 600000. 0, -5, the string "60000" and a
    // missing timeout all fall back to 300000, so a string is not read as a number.
    EXPECT_EQ(seen["delays"], json::parse("[30000,600000,300000,300000,300000,300000]"));
    EXPECT_EQ(seen["thrown"]["error"]["type"], "TypeError");
    // A challenge that is neither an ArrayBuffer nor a view of one is rejected with this TypeError
    // before anything is posted.
    EXPECT_EQ(seen["thrown"]["error"]["message"], "Expected an ArrayBuffer or a view of one");
    EXPECT_EQ(seen["missingUser"]["error"]["type"], "TypeError");
    // The abort reason "why" rejects the request as given, a plain string, not wrapped in a
    // DOMException.
    EXPECT_EQ(seen["reason"]["error"]["type"], "string");
    EXPECT_EQ(seen["abortedEarly"]["error"]["name"], "AbortError");
    // A conditional create is refused at once with NotAllowedError and the standard message, and
    // posts nothing.
    EXPECT_EQ(seen["conditionalCreate"]["error"]["name"], "NotAllowedError");
    EXPECT_EQ(seen["conditionalCreate"]["error"]["message"], "The operation either timed out or was not allowed.");
    EXPECT_EQ(seen["conditionalGet"]["ok"], false);

    // Six creations with ids 1 to 6, then the get (7) and its cancellation; builds that threw
    // and requests stopped before they started posted nothing and used no id.
    ASSERT_EQ(messages_.size(), 8u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(messages_[i]["kind"], "create");
        EXPECT_EQ(messages_[i]["id"], i + 1);
    }
    // Byte fields are posted as unpadded base64url: challenge byte 1 becomes "AQ" and user id
    // bytes 1, 2, 3 become "AQID". A missing excludeCredentials is posted as an empty list.
    EXPECT_EQ(
        messages_[0]["publicKey"],
        json::parse(
            R"({"challenge":"AQ","rp":{},"user":{"id":"AQID","name":"n","displayName":"d"},"pubKeyCredParams":[],"excludeCredentials":[]})"));
    // The get has no excludeCredentials added, and the credential id bytes 255, 254 become "__4".
    EXPECT_EQ(
        messages_[6],
        json::parse(
            R"({"kind":"get","id":7,"publicKey":{"challenge":"CQ","allowCredentials":[{"type":"public-key","id":"__4"}]}})"));
    EXPECT_EQ(messages_[7], json::parse(R"({"kind":"cancel","id":7})"));

    // An answer that arrives after the page gave up changes nothing.
    held_[6].send(R"({"error":"NotAllowedError","message":""})");
    pump_for(100ms);
    EXPECT_EQ(messages_.size(), 8u);
}

TEST_F(PasskeyPageScript, RepliesBecomeCredentialsAndErrors) {
    WebKitWebView* view = passkey_view();
    // Replies by kind. A create whose rp has an id gets an error named after that id, which lets
    // the script choose the error through rp.id. Other creates get one fixed attestation, and gets
    // get one fixed assertion. Anything else, such as a cancel, is held.
    answer_ = [](const json& body) -> std::optional<std::string> {
        if (body["kind"] == "create" && body["publicKey"]["rp"].contains("id"))
            return std::string(R"({"error":")") + body["publicKey"]["rp"]["id"].get<std::string>() +
                   R"(","message":""})";
        if (body["kind"] == "create")
            return std::string(
                R"({"authenticatorAttachment":"platform","clientExtensionResults":{"credProps":{"rk":true}},"id":"AAECAw","response":{"attestationObject":"oA","authenticatorData":"BQY","clientDataJSON":"e30","publicKey":"MFk","publicKeyAlgorithm":-7,"transports":["internal"]}})");
        if (body["kind"] == "get")
            return std::string(
                R"({"authenticatorAttachment":"platform","clientExtensionResults":{},"id":"AAECAw","response":{"authenticatorData":"BQ","clientDataJSON":"e30","signature":"MEQ","userHandle":""}})");
        return std::nullopt;
    };
    json seen = run(view, page_helpers + R"JS(
      const created = await navigator.credentials.create({ publicKey: { challenge: bytes(1), rp: {}, user, extensions: { credProps: true } } });
      const r = created.response;
      const view8 = (buffer) => Array.from(new Uint8Array(buffer));
      let assigned;
      try { (function () { "use strict"; created.id = "x"; })(); assigned = "no error"; } catch (e) { assigned = e.constructor.name; }
      const extensions = created.getClientExtensionResults();
      extensions.changed = true;
      const shape = {
        instance: created instanceof PublicKeyCredential && r instanceof AuthenticatorAttestationResponse && r instanceof AuthenticatorResponse,
        keys: Object.keys(created).length,
        members: (() => { const names = []; for (const name in created) names.push(name); return names; })(),
        id: created.id, type: created.type, attachment: created.authenticatorAttachment,
        rawId: view8(created.rawId), sameRawId: created.rawId === created.rawId,
        clientData: view8(r.clientDataJSON), attestation: view8(r.attestationObject),
        authData: view8(r.getAuthenticatorData()), freshCopies: r.getAuthenticatorData() !== r.getAuthenticatorData(),
        publicKey: view8(r.getPublicKey()), algorithm: r.getPublicKeyAlgorithm(), transports: r.getTransports(),
        assigned, idAfter: created.id,
        extensionsCopied: created.getClientExtensionResults().changed === undefined,
        json: JSON.parse(JSON.stringify(created)),
      };
      created.toJSON = () => "replaced";
      shape.replacedToJson = JSON.stringify(created);

      const asserted = await navigator.credentials.get({ publicKey: { challenge: bytes(2) } });
      shape.assertion = {
        instance: asserted.response instanceof AuthenticatorAssertionResponse,
        signature: view8(asserted.response.signature), userHandle: asserted.response.userHandle,
        json: asserted.toJSON(),
      };
      shape.invalidState = await settle(navigator.credentials.create({ publicKey: { challenge: bytes(1), rp: { id: "InvalidStateError" }, user } }));
      shape.typeError = await settle(navigator.credentials.create({ publicKey: { challenge: bytes(1), rp: { id: "TypeError" }, user } }));
      shape.notSupported = await settle(navigator.credentials.create({ password: { id: "x" } }));
      shape.silent = await navigator.credentials.preventSilentAccess();
      return shape;
    )JS");
    EXPECT_EQ(seen["instance"], true);
    // The credential has no own enumerable properties. The members for-in finds, in the order
    // below, come from its prototype chain.
    EXPECT_EQ(seen["keys"], 0);
    EXPECT_EQ(
        seen["members"],
        json::parse(
            R"(["id","rawId","type","authenticatorAttachment","response","getClientExtensionResults","toJSON"])"));
    EXPECT_EQ(seen["id"], "AAECAw");
    EXPECT_EQ(seen["type"], "public-key");
    EXPECT_EQ(seen["attachment"], "platform");
    // Decoded from base64url: "AAECAw" is bytes 0 to 3, "e30" is the bytes of "{}", "oA" is 160,
    // "BQY" is 5 and 6, and "MFk" is 48 and 89.
    EXPECT_EQ(seen["rawId"], json::parse("[0,1,2,3]"));
    EXPECT_EQ(seen["sameRawId"], true);
    EXPECT_EQ(seen["clientData"], json::parse("[123,125]"));
    EXPECT_EQ(seen["attestation"], json::parse("[160]"));
    EXPECT_EQ(seen["authData"], json::parse("[5,6]"));
    // rawId is the same buffer on each read, while getAuthenticatorData returns a new one on each
    // call.
    EXPECT_EQ(seen["freshCopies"], true);
    EXPECT_EQ(seen["publicKey"], json::parse("[48,89]"));
    EXPECT_EQ(seen["algorithm"], -7);
    EXPECT_EQ(seen["transports"], json::parse(R"(["internal"])"));
    // Assigning id in strict mode throws a TypeError and leaves the id unchanged.
    EXPECT_EQ(seen["assigned"], "TypeError");
    EXPECT_EQ(seen["idAfter"], "AAECAw");
    // getClientExtensionResults returns a copy, so a property added to one result is missing from
    // the next.
    EXPECT_EQ(seen["extensionsCopied"], true);
    // toJSON gives the byte fields back as base64url strings, with rawId equal to id.
    EXPECT_EQ(seen["json"],
              json::parse(R"({"id":"AAECAw","rawId":"AAECAw","type":"public-key","authenticatorAttachment":"platform",
        "clientExtensionResults":{"credProps":{"rk":true}},"response":{"clientDataJSON":"e30","attestationObject":"oA",
        "authenticatorData":"BQY","publicKey":"MFk","publicKeyAlgorithm":-7,"transports":["internal"]}})"));
    // A toJSON the page sets on the credential itself takes precedence.
    EXPECT_EQ(seen["replacedToJson"], "\"replaced\"");
    EXPECT_EQ(seen["assertion"]["instance"], true);
    EXPECT_EQ(seen["assertion"]["signature"], json::parse("[48,68]"));
    // An empty userHandle in the reply becomes null.
    EXPECT_EQ(seen["assertion"]["userHandle"], nullptr);
    EXPECT_EQ(seen["assertion"]["json"]["response"],
              json::parse(R"({"clientDataJSON":"e30","authenticatorData":"BQ","signature":"MEQ","userHandle":null})"));
    // The error reply keeps its name and becomes a DOMException, but the standard message replaces
    // the empty one that was sent.
    EXPECT_EQ(
        seen["invalidState"]["error"],
        json::parse(
            R"({"name":"InvalidStateError","message":"The operation either timed out or was not allowed.","type":"DOMException"})"));
    // An error named TypeError becomes a real TypeError with the message "Invalid options".
    EXPECT_EQ(seen["typeError"]["error"],
              json::parse(R"({"name":"TypeError","message":"Invalid options","type":"TypeError"})"));
    // Options without publicKey, here a password, fail with NotSupportedError.
    EXPECT_EQ(seen["notSupported"]["error"]["name"], "NotSupportedError");
    // preventSilentAccess resolves with no value, which reads as null here.
    EXPECT_EQ(seen["silent"], nullptr);
}

TEST_F(PasskeyPageScript, AvailabilityIsAskedUntilItIsKnown) {
    WebKitWebView* view = passkey_view();
    // No handler: the channel answers nothing usable, the answer is false and not kept.
    platform::set_passkey_channel_handler(nullptr);
    EXPECT_EQ(run(view, "return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"), false);

    // Counts channel requests, to show that the earlier false answer was not cached and that two
    // later checks ask only once.
    int asked = 0;
    platform::set_passkey_channel_handler(
        [&](const platform::PasskeyMessage& message, const platform::PasskeyReply& reply) {
            ++asked;
            EXPECT_EQ(json::parse(*message.body), json::parse(R"({"kind":"available"})"));
            reply.send(R"({"available":true})");
        });
    json seen = run(view, R"JS(
      return {
        first: await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable(),
        second: await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable(),
        conditional: await PublicKeyCredential.isConditionalMediationAvailable(),
        capabilities: await PublicKeyCredential.getClientCapabilities(),
      };
    )JS");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen["first"], true);
    EXPECT_EQ(seen["second"], true);
    // Conditional mediation is reported as unavailable without a new channel request, since asked
    // stays 1.
    EXPECT_EQ(seen["conditional"], false);
    // Both platform-authenticator entries reuse the cached availability without asking again.
    // Every other capability is false except credProps.
    EXPECT_EQ(seen["capabilities"],
              json::parse(R"({"conditionalCreate":false,"conditionalGet":false,"hybridTransport":false,
        "passkeyPlatformAuthenticator":true,"userVerifyingPlatformAuthenticator":true,"relatedOrigins":false,
        "signalAllAcceptedCredentials":false,"signalCurrentUserDetails":false,"signalUnknownCredential":false,
        "extension:credProps":true})"));
}

}  // namespace
}  // namespace bridge_test
