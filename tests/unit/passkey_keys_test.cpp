// Passkey keys: sealing under the wrapping key, and signatures that an independent verifier (the
// openssl command) accepts against the exported public key.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/passkey/formats.h"
#include "app/passkey/keys.h"
#include "temp_dir.h"

namespace vanu::passkey {
namespace {

// Builds a wrapping key of wrapping_key_size bytes, all equal to fill. Each test gets a distinct
// but repeatable key, and 0x11 and 0x12 give two keys that differ in every byte.
SecretBytes key_of(std::uint8_t fill) { return SecretBytes(std::vector<std::uint8_t>(wrapping_key_size, fill)); }

class TempFolder : public test::TempDir {
public:
    TempFolder() : TempDir("vanu-passkey-keys") {}
};

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command; gives its exit status and what it printed.
int run(const std::string& command, std::string& output) {
    output.clear();
    // Appending 2>&1 sends the command's error stream into the same pipe, so openssl's own
    // messages land in output and are printed when an expectation fails.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // If the process cannot be started, the result is -1 and output stays empty.
    if (!pipe) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    int status = pclose(pipe);
    // A command that ended by a signal, or whose status cannot be read, gives -1, so any check
    // against 0 counts it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PasskeyKeys, SignatureVerifiesWithTheOpensslCommand) {
    SecretBytes wrapping = key_of(0x5a);
    // make_sealed_key gives the public point and a token. The private key is reachable only by
    // passing that token together with the same wrapping key to sign_with_sealed_key.
    MadeKey made = make_sealed_key(wrapping);
    ASSERT_TRUE(made.ok) << made.failure.step;
    ASSERT_TRUE(is_public_point(made.key.point));

    const std::string client_data =
        R"({"type":"webauthn.get","challenge":"AAEC","origin":"http://localhost:8080","crossOrigin":false})";
    // openssl below hashes exactly these message bytes with SHA-256, so it accepts the signature
    // only if sign_with_sealed_key signed this same message.
    Bytes message = assertion_message("localhost", Bytes(client_data.begin(), client_data.end()));
    Signature signature = sign_with_sealed_key(made.key.token, wrapping, message);
    ASSERT_TRUE(signature.ok) << signature.failure.step;
    EXPECT_EQ(signature.der[0], 0x30);  // a DER SEQUENCE

    TempFolder folder;
    // The point is wrapped as SubjectPublicKeyInfo so that openssl can load it as a DER public
    // key.
    write_file(folder.file("key.der"), subject_public_key_info(made.key.point));
    write_file(folder.file("message.bin"), message);
    write_file(folder.file("signature.der"), signature.der);
    std::string output;
    int status = run("openssl dgst -sha256 -verify " + folder.file("key.der") + " -keyform DER -signature " +
                         folder.file("signature.der") + " " + folder.file("message.bin"),
                     output);
    // Both the exit status and the "Verified OK" text are checked, so a command that exits 0
    // without verifying is not enough to pass.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;

    // Another message must not verify with that signature.
    message.back() ^= 1;
    // Only the message file changes; the key and signature files stay as they were, so a non-zero
    // status shows the signature is tied to the message bytes.
    write_file(folder.file("message.bin"), message);
    status = run("openssl dgst -sha256 -verify " + folder.file("key.der") + " -keyform DER -signature " +
                     folder.file("signature.der") + " " + folder.file("message.bin"),
                 output);
    EXPECT_NE(status, 0) << output;
}

TEST(PasskeyKeys, TokenIsNotAPrivateKeyAndOpensOnlyWithItsWrappingKey) {
    SecretBytes wrapping = key_of(0x11);
    MadeKey made = make_sealed_key(wrapping);
    ASSERT_TRUE(made.ok);
    const Bytes message = {1, 2, 3};

    TempFolder folder;
    write_file(folder.file("token.der"), made.key.token);
    std::string output;
    // openssl must fail to read the token as a DER private key, so the token does not hold the key
    // in a form other tools can load.
    EXPECT_NE(run("openssl pkey -inform DER -in " + folder.file("token.der") + " -noout", output), 0);

    Signature other = sign_with_sealed_key(made.key.token, key_of(0x12), message);
    EXPECT_FALSE(other.ok);
    // A full-size key with different bytes is refused at the step the signer names "key rebuild".
    EXPECT_EQ(other.failure.step, "key rebuild");

    Bytes tampered = made.key.token;
    // Flipping the high bit of a middle byte must be refused. So must a token cut to 20 bytes, an
    // empty token and a 16-byte wrapping key.
    tampered[tampered.size() / 2] ^= 0x80;
    EXPECT_FALSE(sign_with_sealed_key(tampered, wrapping, message).ok);
    EXPECT_FALSE(
        sign_with_sealed_key(Bytes(made.key.token.begin(), made.key.token.begin() + 20), wrapping, message).ok);
    EXPECT_FALSE(sign_with_sealed_key(Bytes{}, wrapping, message).ok);
    EXPECT_FALSE(sign_with_sealed_key(made.key.token, SecretBytes(std::vector<std::uint8_t>(16, 0x11)), message).ok);

    // The untouched token and key still sign, so each refusal above comes from the altered input
    // alone.
    EXPECT_TRUE(sign_with_sealed_key(made.key.token, wrapping, message).ok);
}

TEST(PasskeyKeys, SealRoundTripUsesFreshNonces) {
    SecretBytes wrapping = key_of(0x33);
    SecretBytes plain(std::vector<std::uint8_t>{9, 8, 7, 6, 5});
    Bytes first, second;
    ASSERT_TRUE(seal(wrapping, plain, first));
    ASSERT_TRUE(seal(wrapping, plain, second));
    // Two seals of the same plaintext under the same key must differ, which can only happen if
    // each seal takes a new nonce.
    EXPECT_NE(first, second);
    // The size is 1 + 12 + 5 + 16 = 34 for this 5-byte plaintext: the leading byte is the format
    // byte changed below, and the rest adds 28 bytes around the plaintext.
    EXPECT_EQ(first.size(), 1u + 12u + 5u + 16u);
    SecretBytes opened;
    ASSERT_TRUE(unseal(wrapping, second, opened));
    EXPECT_EQ(opened.bytes(), plain.bytes());
    // A token of a later format is not guessed at.
    first[0] = 0x02;
    // Only the format byte differs from a valid token, and unseal must refuse it.
    EXPECT_FALSE(unseal(wrapping, first, opened));
}

}  // namespace
}  // namespace vanu::passkey
