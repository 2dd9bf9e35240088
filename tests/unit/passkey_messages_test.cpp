// Reading passkey request messages: the accepted shapes, absent members, and every malformed
// message refused (the flow answers all of them with TypeError).
#include <gtest/gtest.h>

#include <string>

#include "app/passkey/messages.h"

namespace vanu::passkey {
namespace {

TEST(PasskeyMessages, AvailabilityAndCancel) {
    // An envelope with no id reads its id as 0.
    auto available = read_envelope(R"({"kind":"available"})");
    ASSERT_TRUE(available);
    EXPECT_EQ(available->id, 0u);
    EXPECT_TRUE(std::holds_alternative<Available>(available->request));

    // Whitespace around the object and unknown members of any shape are skipped. A cancel also
    // ignores a publicKey that is only a number, so publicKey is read only for the kinds that use
    // it.
    auto cancel = read_envelope(R"( {"kind":"cancel","id":7,"whatever":{"a":[1,null]},"publicKey":5} )");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->id, 7u);
    EXPECT_TRUE(std::holds_alternative<Cancel>(cancel->request));

    // kind may be given as a number: 1 reads as cancel, 2 as create and 3 as get, while 4 and -1
    // are refused further down. The id may be as large as 2^64-1, and one more is refused.
    auto numbered = read_envelope(R"({"id":18446744073709551615,"kind":1})");
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->id, 18446744073709551615ULL);
    EXPECT_TRUE(std::holds_alternative<Cancel>(numbered->request));
}

TEST(PasskeyMessages, MinimalCreateTakesTheAbsentValues) {
    // Only challenge and user.id are required for a create. Every other member takes its absent
    // value: empty optionals, empty strings and empty lists.
    auto envelope = read_envelope(R"({"kind":2,"id":3,"publicKey":{"challenge":"AAEC","user":{"id":"dQ"}}})");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->id, 3u);
    auto* create = std::get_if<Create>(&envelope->request);
    ASSERT_TRUE(create);
    const CreateOptions& o = create->public_key;
    EXPECT_EQ(o.challenge, "AAEC");
    EXPECT_FALSE(o.rp.id);
    EXPECT_EQ(o.user.id, "dQ");
    EXPECT_EQ(o.user.name, "");
    EXPECT_EQ(o.user.display_name, "");
    EXPECT_TRUE(o.pub_key_cred_params.empty());
    EXPECT_TRUE(o.exclude_credentials.empty());
    EXPECT_FALSE(o.authenticator_selection);
    EXPECT_FALSE(o.extensions);
}

TEST(PasskeyMessages, FullCreateAndGet) {
    // Member order does not matter, since id comes after publicKey here. Members the reader does
    // not know, such as user.icon, are skipped.
    auto envelope = read_envelope(R"({"kind":"create","publicKey":{
        "challenge":"AAEC","rp":{"id":"example.com","name":"Example"},
        "user":{"id":"dQ","name":"alice","displayName":"Alice","icon":"x"},
        "pubKeyCredParams":[{"type":"public-key","alg":-7},{"alg":-257}],
        "excludeCredentials":[{"type":"public-key","id":"abc=","transports":["internal"]}],
        "authenticatorSelection":{"authenticatorAttachment":"platform","residentKey":"required"},
        "extensions":{"credProps":true}},"id":9})");
    ASSERT_TRUE(envelope);
    const CreateOptions& o = std::get<Create>(envelope->request).public_key;
    EXPECT_EQ(o.rp.id, "example.com");
    EXPECT_EQ(o.user.name, "alice");
    EXPECT_EQ(o.user.display_name, "Alice");
    ASSERT_EQ(o.pub_key_cred_params.size(), 2u);
    EXPECT_EQ(o.pub_key_cred_params[0].type, "public-key");
    EXPECT_EQ(o.pub_key_cred_params[0].alg, -7);
    // A parameter without a type reads as an empty type, but alg is required; a parameter with
    // only a type is refused further down.
    EXPECT_EQ(o.pub_key_cred_params[1].type, "");
    EXPECT_EQ(o.pub_key_cred_params[1].alg, -257);
    ASSERT_EQ(o.exclude_credentials.size(), 1u);
    EXPECT_EQ(o.exclude_credentials[0].id, "abc=");
    ASSERT_TRUE(o.authenticator_selection);
    EXPECT_EQ(o.authenticator_selection->authenticator_attachment, "platform");
    EXPECT_TRUE(requests_cred_props(o.extensions));

    auto get = read_envelope(
        R"({"kind":"get","id":4,"publicKey":{"challenge":"AA","rpId":null,"allowCredentials":[{"id":"x"},["y"]]}})");
    ASSERT_TRUE(get);
    const GetOptions& g = std::get<Get>(get->request).public_key;
    EXPECT_EQ(g.challenge, "AA");
    EXPECT_FALSE(g.rp_id);
    ASSERT_EQ(g.allow_credentials.size(), 2u);
    EXPECT_EQ(g.allow_credentials[1].id, "y");
}

TEST(PasskeyMessages, ArrayForms) {
    // publicKey may also be an array, read by position: challenge, rp, user, then optional items.
    // Nested members can be arrays too, and the trailing ones may be left out.
    auto envelope = read_envelope(R"({"kind":"create","publicKey":["AA",[],["dQ"]]})");
    ASSERT_TRUE(envelope);
    const CreateOptions& o = std::get<Create>(envelope->request).public_key;
    EXPECT_EQ(o.user.id, "dQ");
    EXPECT_FALSE(o.rp.id);

    auto full = read_envelope(
        R"({"kind":"create","publicKey":["AA",["a.com"],["dQ","n","d"],[["public-key",-7]],[["i"]],[null],null]})");
    ASSERT_TRUE(full);
    const CreateOptions& f = std::get<Create>(full->request).public_key;
    EXPECT_EQ(f.rp.id, "a.com");
    EXPECT_EQ(f.user.display_name, "d");
    EXPECT_EQ(f.pub_key_cred_params.at(0).alg, -7);
    ASSERT_TRUE(f.authenticator_selection);
    EXPECT_FALSE(f.authenticator_selection->authenticator_attachment);

    // For a get, the challenge alone is enough, and rp_id stays absent.
    auto get = read_envelope(R"({"kind":3,"publicKey":["AA"]})");
    ASSERT_TRUE(get);
    EXPECT_FALSE(std::get<Get>(get->request).public_key.rp_id);
}

TEST(PasskeyMessages, CredPropsNeedsTheBooleanTrue) {
    // Each row pairs an extensions value with "1" when credProps counts as requested and "0" when
    // it does not. Every value is still accepted by the reader, including an array or a bare true.
    const char* cases[][2] = {
        {R"({"credProps":true})", "1"},
        {R"({"credProps":"yes"})", "0"},
        {R"({"credProps":1})", "0"},
        {R"({"credProps":false})", "0"},
        {R"([true])", "0"},
        {R"(true)", "0"},
        {R"({"other":true})", "0"},
    };
    for (auto& c : cases) {
        // Each case value is placed as the extensions member of a minimal create.
        std::string text =
            std::string(R"({"kind":"create","publicKey":{"challenge":"AA","user":{"id":"dQ"},"extensions":)") + c[0] +
            "}}";
        auto envelope = read_envelope(text);
        ASSERT_TRUE(envelope) << text;
        // Comparing c[1][0] with '1' turns the row's flag string into the expected boolean.
        EXPECT_EQ(requests_cred_props(std::get<Create>(envelope->request).public_key.extensions), c[1][0] == '1')
            << text;
    }
}

TEST(PasskeyMessages, MalformedMessagesAreRefused) {
    const std::string create_head = R"({"kind":"create","id":1,"publicKey":)";
    const char* user = R"("user":{"id":"dQ"})";
    // Refused: text that is not a single JSON object or that has trailing text, a leading
    // byte-order mark, and duplicate members at any depth. Also refused: kind spelled with another
    // case, kind numbers out of range or written as 2.0, and ids that are negative, fractional,
    // written with an exponent, quoted, over 2^64-1 or null. Required members that are null or
    // missing, arrays with too few or too many items, and members of the wrong JSON type are
    // refused too.
    const std::string bad[] = {
        "",
        "null",
        "[]",
        R"("kind")",
        R"([{"kind":"available"}])",
        R"({"kind":"available"} x)",
        R"({"kind":"available"}{})",
        "\xEF\xBB\xBF{\"kind\":\"available\"}",
        R"({})",
        R"({"id":1})",
        R"({"kind":"available","kind":"available"})",
        R"({"kind":"Create","publicKey":{}})",
        R"({"kind":4})",
        R"({"kind":-1})",
        R"({"kind":2.0,"publicKey":{"challenge":"AA","user":{"id":"dQ"}}})",
        R"({"kind":null})",
        R"({"kind":"available","id":-1})",
        R"({"kind":"available","id":1.5})",
        R"({"kind":"available","id":1e2})",
        R"({"kind":"available","id":"7"})",
        R"({"kind":"available","id":18446744073709551616})",
        R"({"kind":"available","id":1,"id":1})",
        R"({"kind":"available","id":null})",
        R"({"kind":"create","id":1})",
        R"({"kind":"get","id":1,"publicKey":{"challenge":"AA"},"publicKey":{"challenge":"AA"}})",
        R"({"kind":"get","publicKey":null})",
        R"({"kind":"get","publicKey":{}})",
        R"({"kind":"get","publicKey":{"challenge":null}})",
        R"({"kind":"get","publicKey":{"challenge":"AA","allowCredentials":null}})",
        R"({"kind":"get","publicKey":{"challenge":"AA","allowCredentials":[{}]}})",
        R"({"kind":"get","publicKey":{"challenge":"AA","allowCredentials":[{"id":null}]}})",
        R"({"kind":"get","publicKey":{"challenge":"AA","rpId":5}})",
        R"({"kind":"get","publicKey":["AA",null,[],"extra"]})",
        create_head + R"({"challenge":"AA"}})",
        create_head + R"({"user":{"id":"dQ"}}})",
        create_head + R"({"challenge":"AA","user":{"id":"dQ","name":null}}})",
        create_head + R"({"challenge":"AA","user":{"name":"n"}}})",
        create_head + R"({"challenge":"AA","user":["dQ","n","d","x"]}})",
        create_head + R"({"challenge":"AA","user":"dQ"}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"rp":null}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"rp":{"id":1}}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"pubKeyCredParams":null}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"pubKeyCredParams":[{"type":"public-key"}]}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"pubKeyCredParams":[{"alg":-7.5}]}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"pubKeyCredParams":[{"alg":9223372036854775808}]}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"pubKeyCredParams":[["public-key"]]}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"pubKeyCredParams":{}}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"excludeCredentials":null}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"authenticatorSelection":{"authenticatorAttachment":1}}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"authenticatorSelection":"platform"}})",
        create_head + R"({"challenge":"AA",)" + user + R"(,"user":{"id":"dQ"}}})",
        create_head + R"(["AA"]})",
        create_head + R"(["AA",{},{"id":"dQ"},[],[],null,null,"extra"]})",
        create_head + R"(["AA",null,{"id":"dQ"}]})",
    };
    // Each text must give no envelope at all.
    for (const std::string& text : bad) EXPECT_FALSE(read_envelope(text)) << text;
}

TEST(PasskeyMessages, NullMeansAbsentOnlyForOptionalMembers) {
    // Null is read as absent for rp.id, authenticatorSelection and extensions. The refused list
    // shows that null for publicKey, challenge, user.name, rp, pubKeyCredParams,
    // excludeCredentials or allowCredentials is an error.
    auto envelope = read_envelope(
        R"({"kind":"create","publicKey":{"challenge":"AA","user":{"id":"dQ"},"rp":{"id":null},"authenticatorSelection":null,"extensions":null}})");
    ASSERT_TRUE(envelope);
    const CreateOptions& o = std::get<Create>(envelope->request).public_key;
    EXPECT_FALSE(o.rp.id);
    EXPECT_FALSE(o.authenticator_selection);
    EXPECT_FALSE(o.extensions);
}

}  // namespace
}  // namespace vanu::passkey
