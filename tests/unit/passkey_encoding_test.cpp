// Byte forms of the passkey channel: Base64 rules, SHA-256, the CBOR encoder, COSE key,
// authenticator data, attestation object, SubjectPublicKeyInfo and client data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/passkey/cbor.h"
#include "app/passkey/formats.h"
#include "util/base64.h"
#include "util/sha256.h"

namespace vanu::passkey {
namespace {

// Reads the text two characters at a time as hexadecimal bytes. A trailing odd character is
// dropped, and a pair that is not hex makes std::stoi throw, which fails the test.
Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// Writes two lowercase digits per byte, high nibble first, so every expected string in these tests
// must be lowercase to compare equal.
std::string to_hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Copies the bytes into a string unchanged, so UTF-8 in client data survives for direct comparison
// with a literal.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// x = 01..20, y = 21..40.
Bytes sample_point() {
    Bytes point{0x04};
    for (int i = 1; i <= 64; ++i) point.push_back(static_cast<std::uint8_t>(i));
    return point;
}

// Sixteen bytes, a0 through af. The authenticator-data test expects exactly this run after the
// two-byte length field 0010, which is 16.
Bytes sample_credential_id() {
    Bytes id;
    for (int i = 0xa0; i < 0xb0; ++i) id.push_back(static_cast<std::uint8_t>(i));
    return id;
}

// SHA-256 of "localhost", as KnownDigests checks. It is reused as the first 32 bytes of both kinds
// of authenticator data.
constexpr const char* localhost_hash = "49960de5880e8c687434170f6476605b8fe4aeb9a28632c7995cf3ba831d9763";
// The expected COSE key for sample_point. Its two 32-byte runs are the point's x (01..20) and y
// (21..40), each placed right after a 5820 head, which is CBOR for a 32-byte string.
constexpr const char* sample_cose =
    "a5010203262001215820"
    "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"
    "225820"
    "2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40";

// decode_base64url accepts trailing '=' and unpadded input, but only in the URL-safe alphabet, and
// it refuses leftover bits that are not zero. "AA" is 12 bits: 8 give the byte 00 and the last 4
// are zero. In "AB" the low bit of B would be dropped, so it fails. "_-8" is 63, 62 and 60, which
// gives ff ef plus two zero bits.
TEST(PasskeyBase64, UrlDecodingTable) {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    };
    // A single digit left over, as in "A" and "AAAAA", cannot hold a byte and fails. "" and "="
    // both decode to no bytes, because the padding is stripped first.
    const Case cases[] = {
        {"AAEC", true, "000102"},
        {"AAEC=", true, "000102"},
        {"AAEC==", true, "000102"},
        {"AA", true, "00"},
        {"AB", false, ""},
        {"AA+B", false, ""},
        {"AA/B", false, ""},
        {"A", false, ""},
        {"AAAAA", false, ""},
        {"AAE", true, "0001"},
        {"AAF", false, ""},
        {"_-8", true, "ffef"},
        {"A A", false, ""},
        {"", true, ""},
        {"=", true, ""},
    };
    for (const Case& c : cases) {
        auto decoded = decode_base64url(c.text);
        EXPECT_EQ(decoded.has_value(), c.ok) << c.text;
        // Bytes are compared only when both sides agree on success. A wrong success is then
        // reported once, by the has_value check, and not a second time here.
        if (decoded && c.ok) {
            EXPECT_EQ(to_hex(*decoded), c.bytes) << c.text;
        }
    }
    // Without the passkey layer's padding removal, "=" is not a digit.
    EXPECT_FALSE(base64url_decode("AAEC="));
}

// base64_decode is the strict standard form. It needs the '+' and '/' alphabet, padding up to a
// multiple of four, and no whitespace. "AA==" gives 00, while "AB==" fails because the low bits of
// B would be lost.
TEST(PasskeyBase64, StandardDecodingIsCanonical) {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    };
    // The last case is a whole group made only of '='. It is refused even though its length is a
    // multiple of four.
    const Case cases[] = {
        {"", true, ""},           {"AA==", true, "00"},     {"AAE=", true, "0001"},
        {"AAEC", true, "000102"}, {"+/+/", true, "fbffbf"}, {"AB==", false, ""},  // leftover bits set
        {"AAF=", false, ""},                                                      // leftover bits set
        {"AA", false, ""},                                                        // padding missing
        {"AA=", false, ""},                                                       // padding short
        {"AA===", false, ""},                                                     // too much padding
        {"A===", false, ""},                                                      // one digit cannot hold a byte
        {"AA=A", false, ""},                                                      // padding inside
        {"AA-_", false, ""},                                                      // URL-safe alphabet
        {"AAEC\n", false, ""},                                                    // whitespace
        {"AAAA====", false, ""},
    };
    for (const Case& c : cases) {
        auto decoded = base64_decode(c.text);
        EXPECT_EQ(decoded.has_value(), c.ok) << c.text;
        if (decoded && c.ok) {
            EXPECT_EQ(to_hex(*decoded), c.bytes) << c.text;
        }
    }
}

// Lengths 0 to 69 cover every remainder modulo 3, so both encoders meet the cases with no pad, one
// pad and two pads. Each length is checked before its byte is pushed, so the first pass checks
// empty input.
TEST(PasskeyBase64, EncodingRoundTripsEveryLength) {
    Bytes bytes;
    for (int n = 0; n < 70; ++n) {
        std::string standard = base64_encode(bytes);
        std::string url = encode_base64url(bytes);
        EXPECT_EQ(standard.size() % 4, 0u);
        EXPECT_EQ(url.find('='), std::string::npos);
        EXPECT_EQ(base64_decode(standard), bytes);
        EXPECT_EQ(decode_base64url(url), bytes);
        // The value wraps modulo 256, which gives varied bytes. For example, n = 0 gives 250, and
        // n = 1 gives 287, stored as 31.
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 250));
    }
    // The same two bytes show where the alphabets split. Standard gives "+/8=" with one pad;
    // URL-safe gives "-_8" with none.
    EXPECT_EQ(base64_encode(hex("fbff")), "+/8=");
    EXPECT_EQ(encode_base64url(hex("fbff")), "-_8");
}

TEST(PasskeySha256, KnownDigests) {
    EXPECT_EQ(to_hex(sha256(std::string_view(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256(std::string_view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(sha256(std::string_view("localhost"))), localhost_hash);
}

// In major type 0 the head holds the argument itself up to 23. Above that it writes a marker 18,
// 19, 1a or 1b, then 1, 2, 4 or 8 big-endian bytes, whichever is smallest. The pairs 23/24,
// 255/256, 65535/65536 and 2^32-1/2^32 each cross one size.
TEST(PasskeyCbor, HeadsTakeTheShortestForm) {
    struct Case {
        std::uint64_t argument;
        const char* encoded;
    };
    const Case cases[] = {
        {0, "00"},
        {23, "17"},
        {24, "1818"},
        {255, "18ff"},
        {256, "190100"},
        {65535, "19ffff"},
        {65536, "1a00010000"},
        {4294967295ULL, "1affffffff"},
        {4294967296ULL, "1b0000000100000000"},
        {UINT64_MAX, "1bffffffffffffffff"},
    };
    for (const Case& c : cases) {
        Bytes out;
        write_cbor_head(out, 0, c.argument);
        EXPECT_EQ(to_hex(out), c.encoded) << c.argument;
    }
    // A negative value n is stored as the argument -1 - n in major type 1. So -1 gives 20, -7
    // gives 26, -24 gives 37, and -25 needs the one-byte form 38 18. INT64_MIN gives the argument
    // 2^63 - 1, with no overflow.
    EXPECT_EQ(to_hex(Cbor::Negative(-1).to_bytes()), "20");
    EXPECT_EQ(to_hex(Cbor::Negative(-7).to_bytes()), "26");
    EXPECT_EQ(to_hex(Cbor::Negative(-24).to_bytes()), "37");
    EXPECT_EQ(to_hex(Cbor::Negative(-25).to_bytes()), "3818");
    EXPECT_EQ(to_hex(Cbor::Negative(INT64_MIN).to_bytes()), "3b7fffffffffffffff");
    // A text head carries the byte length in major type 3, so "fmt" is 63 followed by its three
    // bytes. A 24-byte string no longer fits the head and needs 58 18 before its content.
    EXPECT_EQ(to_hex(Cbor::Text("fmt").to_bytes()), "63666d74");
    EXPECT_EQ(to_hex(Cbor::Bytes(Bytes(24, 0xab)).to_bytes()).substr(0, 6), "5818ab");
}

// Pairs are written in the order they were pushed, "b" before "a", and are not sorted. The result
// is a2 for two pairs, then 6162 01, then 6161 a0 for the empty inner map.
TEST(PasskeyCbor, MapsKeepInsertionOrder) {
    Cbor::Pairs pairs;
    pairs.push_back({Cbor::Text("b"), Cbor::Unsigned(1)});
    pairs.push_back({Cbor::Text("a"), Cbor::Map({})});
    EXPECT_EQ(to_hex(Cbor::Map(std::move(pairs)).to_bytes()), "a26162016161a0");
}

// The point is 65 bytes. The SubjectPublicKeyInfo is a fixed 26-byte prefix followed by the point
// unchanged: 26 + 65 = 91.
TEST(PasskeyFormats, CoseKeyAndPublicKeyInfo) {
    Bytes cose = cose_public_key(sample_point());
    EXPECT_EQ(cose.size(), 77u);
    EXPECT_EQ(to_hex(cose), sample_cose);

    Bytes spki = subject_public_key_info(sample_point());
    EXPECT_EQ(spki.size(), 91u);
    EXPECT_EQ(to_hex(Bytes(spki.begin(), spki.begin() + 26)), "3059301306072a8648ce3d020106082a8648ce3d030107034200");
    EXPECT_EQ(Bytes(spki.begin() + 26, spki.end()), sample_point());

    // is_public_point needs the first byte 04 and all 65 bytes. A point starting with 02, or one
    // only 64 bytes long, fails.
    EXPECT_TRUE(is_public_point(sample_point()));
    Bytes compressed = sample_point();
    compressed[0] = 0x02;
    EXPECT_FALSE(is_public_point(compressed));
    Bytes short_point = sample_point();
    short_point.pop_back();
    EXPECT_FALSE(is_public_point(short_point));
}

// The created authenticator data is 148 bytes: 32 hash + 1 flags + 4 counter + 16 zero bytes + 2
// length + 16 credential id + 77 COSE key.
TEST(PasskeyFormats, AuthenticatorDataAndAttestationObject) {
    Bytes cose = cose_public_key(sample_point());
    Bytes created = creation_authenticator_data("localhost", sample_credential_id(), cose);
    ASSERT_EQ(created.size(), 148u);
    EXPECT_EQ(to_hex(created), std::string(localhost_hash) + "45" + "00000000" + "00000000000000000000000000000000" +
                                   "0010" + "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf" + sample_cose);

    // The attestation object is a 30-byte prefix whose last two bytes, 58 94, head a byte string
    // of 0x94 = 148 bytes. The authenticator data follows unchanged: 30 + 148 = 178.
    Bytes attestation = attestation_object(created);
    ASSERT_EQ(attestation.size(), 178u);
    EXPECT_EQ(to_hex(Bytes(attestation.begin(), attestation.begin() + 30)),
              "a363666d74646e6f6e656761747453746d74a06861757468446174615894");
    EXPECT_EQ(Bytes(attestation.begin() + 30, attestation.end()), created);

    // Assertion data keeps only the hash, a flags byte and a zero counter: 32 + 1 + 4 = 37 bytes.
    Bytes asserted = assertion_authenticator_data("localhost");
    EXPECT_EQ(to_hex(asserted), std::string(localhost_hash) + "0500000000");

    Bytes client_data = {'{', '}'};
    // The signed message is those 37 bytes followed by the SHA-256 of the client data, 37 + 32 =
    // 69. That is why the digest check starts at offset 37.
    Bytes message = assertion_message("localhost", client_data);
    ASSERT_EQ(message.size(), 69u);
    EXPECT_EQ(to_hex(Bytes(message.begin() + 37, message.end())), to_hex(sha256(std::string_view("{}"))));
}

// The challenge is written back without its padding, so all three spellings give "AAEC". The port
// 8080 stays in the origin text.
TEST(PasskeyFormats, ClientDataJson) {
    PageOrigin origin{"http", "localhost", 8080};
    for (const char* challenge : {"AAEC", "AAEC=", "AAEC=="}) {
        auto data = client_data_json("webauthn.get", challenge, origin);
        ASSERT_TRUE(data.ok()) << challenge;
        EXPECT_EQ(text_of(*data),
                  R"({"type":"webauthn.get","challenge":"AAEC","origin":"http://localhost:8080","crossOrigin":false})");
    }
    // Port 0 leaves ":port" out of the origin. The quote inside the host is escaped as \" and the
    // two UTF-8 bytes pass through unchanged.
    auto created = client_data_json("webauthn.create", "AA", PageOrigin{"https", "b\xC3\xBC\"x", 0});
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(text_of(*created),
              "{\"type\":\"webauthn.create\",\"challenge\":\"AA\",\"origin\":\"https://"
              "b\xC3\xBC\\\"x\",\"crossOrigin\":false}");

    // "" and "=" are refused here even though decode_base64url accepts them, so the challenge must
    // decode to at least one byte. "AB" has leftover bits set, and '+' and '$' are outside the
    // URL-safe alphabet.
    for (const char* bad : {"", "=", "AB", "AA+B", "AAE$"}) {
        auto data = client_data_json("webauthn.create", bad, origin);
        ASSERT_FALSE(data.ok()) << bad;
        EXPECT_EQ(data.error(), PasskeyError::TypeError) << bad;
    }
}

TEST(PasskeyFormats, OriginText) {
    // text() leaves the port out only when it is 0, so the port 80 on http below still shows.
    EXPECT_EQ((PageOrigin{"https", "example.com", 0}).text(), "https://example.com");
    EXPECT_EQ((PageOrigin{"https", "example.com", 8443}).text(), "https://example.com:8443");
    EXPECT_EQ((PageOrigin{"http", "[::1]", 80}).text(), "http://[::1]:80");

    // make_page_origin lowercases the scheme but keeps the host's case. A port outside 0..65535
    // becomes 0, which text() then leaves out.
    PageOrigin made = make_page_origin("HTTPS", "Example.COM", 65535);
    EXPECT_EQ(made.scheme, "https");
    EXPECT_EQ(made.host, "Example.COM");
    EXPECT_EQ(made.port, 65535);
    EXPECT_EQ(make_page_origin("http", "h", -1).port, 0);
    EXPECT_EQ(make_page_origin("http", "h", 65536).port, 0);
}

}  // namespace
}  // namespace vanu::passkey
