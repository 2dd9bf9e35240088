// The passkey request flow against a scripted desktop: the order of its checks, one ceremony at a
// time, cancellation, stale sheets, late completions, the picker and notices, and the replies.
#include <gtest/gtest.h>

#include <glib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/passkey/formats.h"
#include "app/passkey/replies.h"
#include "app/passkey/request_flow.h"
#include "app/passkey/texts.h"
#include "main_loop.h"
#include "platform/base/main_thread.h"
#include "temp_dir.h"
#include "util/base64.h"

namespace vanu::passkey {
namespace {

// Stands in for a web view by its address. Setting alive to false makes view() return null, and
// has_window and confirm_presence then treat the page as closed.
class FakeView : public ViewIdentity {
public:
    explicit FakeView(std::uintptr_t address) : address_(address) {}
    WebKitWebView* view() const override { return alive ? reinterpret_cast<WebKitWebView*>(address_) : nullptr; }
    bool alive = true;

private:
    std::uintptr_t address_;
};

// A dialog the test answers. `kind` tells which host call made it.
class FakeDialog : public PasskeyDialog {
public:
    enum class Kind { Presence, Notice, Picker };
    Kind kind;
    std::string text;  // reason, message or title
    std::optional<std::string> informative;
    std::vector<std::string> labels;
    bool parent_is_gone = false;
    std::function<void(int)> complete;  // >= 0: a choice / confirmation; -1 refused; -2 ended

    explicit FakeDialog(Kind k) : kind(k) {}
    // A dialog counts as open only while it still holds its completion.
    bool open() const { return static_cast<bool>(complete); }
    // The completion is taken out before it runs. Inside the callback the dialog therefore already
    // reads as closed, and a later answer or end() calls nothing.
    void answer(int value) {
        auto done = std::exchange(complete, nullptr);
        if (done) done(value);
    }
    // The flow calls end() to close a sheet itself. It completes with -2, which each host call
    // turns into its own ended or empty result.
    void end() override { answer(-2); }
    bool parent_gone() const override { return parent_is_gone; }
};

// A scripted desktop. Each flag changes what one host call reports, and the counters show how
// often the flow reached the availability probe and the wrapping-key step.
class FakeHost : public PasskeyHost {
public:
    bool available = true;
    bool window = true;
    bool active = true;
    bool wrapping_fails = false;
    int probes = 0;
    int key_requests = 0;
    LanguageKind lang = LanguageKind::English;
    std::vector<std::shared_ptr<FakeDialog>> dialogs;

    // The answer is posted to the main thread, not given at once. A request that needs
    // availability therefore finishes only after the test pumps the loop.
    void probe_availability(std::function<void(bool)> done) override {
        ++probes;
        bool answer = available;
        platform::post_to_main_thread([done, answer] { done(answer); });
    }
    bool has_window(const ViewRef& view) override { return window && view && view->view(); }
    bool window_is_active(const ViewRef&) override { return active; }

    // Returns no dialog when the view is missing or dead. The text joins the reason and both
    // button labels with '|', so one comparison checks all three. A value of 0 or more confirms,
    // -1 refuses, and any other negative ends.
    std::shared_ptr<PasskeyDialog> confirm_presence(const ViewRef& view, const PresenceTexts& texts,
                                                    std::function<void(PresenceAnswer)> done) override {
        if (!view || !view->view()) return nullptr;
        auto dialog = std::make_shared<FakeDialog>(FakeDialog::Kind::Presence);
        dialog->text = texts.reason + "|" + texts.confirm_button + "|" + texts.cancel_button;
        dialog->complete = [done](int value) {
            done(value >= 0    ? PresenceAnswer::Confirmed
                 : value == -1 ? PresenceAnswer::Refused
                               : PresenceAnswer::Ended);
        };
        dialogs.push_back(dialog);
        return dialog;
    }
    // The notice ignores the value, so any answer, including the -2 from end(), calls done.
    std::shared_ptr<PasskeyDialog> show_notice(const ViewRef&, const NoticeTexts& texts,
                                               std::function<void()> done) override {
        auto dialog = std::make_shared<FakeDialog>(FakeDialog::Kind::Notice);
        dialog->text = texts.message + "|" + texts.button;
        dialog->informative = texts.informative;
        dialog->complete = [done](int) { done(); };
        dialogs.push_back(dialog);
        return dialog;
    }
    // A value of 0 or more is the index of the chosen label. -1 and -2 both mean no choice.
    std::shared_ptr<PasskeyDialog> show_picker(const ViewRef&, const PickerTexts& texts,
                                               const std::vector<std::string>& labels,
                                               std::function<void(std::optional<std::size_t>)> done) override {
        auto dialog = std::make_shared<FakeDialog>(FakeDialog::Kind::Picker);
        dialog->text = texts.title + "|" + texts.continue_button + "|" + texts.cancel_button;
        dialog->labels = labels;
        dialog->complete = [done](int value) {
            done(value >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(value)) : std::nullopt);
        };
        dialogs.push_back(dialog);
        return dialog;
    }
    // A failure carries status 7. The tests expect that 7 on stderr as "access control failed" on
    // create and "key rebuild failed" on get. Success gives 32 bytes of 0x42, so records sealed
    // under other keys do not open.
    WrappingKeyAnswer wrapping_key(bool) override {
        ++key_requests;
        if (wrapping_fails) return WrappingKeyAnswer{false, {}, 7};
        return WrappingKeyAnswer{true, std::vector<std::uint8_t>(32, 0x42), 0};
    }
    LanguageKind language() override { return lang; }

    // Gives null before any dialog exists, so pump_until conditions can call it early.
    std::shared_ptr<FakeDialog> last() const { return dialogs.empty() ? nullptr : dialogs.back(); }
};

// Collects what a Reply sent.
struct Answer {
    std::vector<std::string> texts;
    // text() uses at(0), so reading it before any reply arrives throws.
    bool sent() const { return !texts.empty(); }
    const std::string& text() const { return texts.at(0); }
};

std::string error_text(PasskeyError kind) { return error_reply(kind); }

class PasskeyFlow : public testing::Test {
public:
    // The thread is marked as main before the service exists. The store path lies under a fresh
    // temporary folder, and the file itself is not created here.
    void SetUp() override {
        platform::mark_main_thread();
        store_path_ = folder_ + "/data/passkeys.json";
        host_ = std::make_shared<FakeHost>();
        service_ = std::make_shared<PasskeyService>(store_path_, host_);
        view_ = std::make_shared<FakeView>(0x1000);
    }
    void TearDown() override {
        // Nothing may be left running for the next test.
        EXPECT_EQ(current_ceremony_id(), 0u);
        test::pump_for(std::chrono::milliseconds(0));
    }

    std::shared_ptr<Answer> send(const std::string& body, std::shared_ptr<FakeView> view = nullptr, bool top = true,
                                 std::string scheme = "http", std::string host = "localhost", long long port = 8080) {
        auto answer = std::make_shared<Answer>();
        IncomingMessage message{body, top, scheme, host, port, view ? view : view_};
        service_->receive(
            message, std::make_shared<Reply>([answer](const std::string& text) { answer->texts.push_back(text); }));
        return answer;
    }
    // This message has no body at all, which differs from an empty string.
    std::shared_ptr<Answer> send_no_text() {
        auto answer = std::make_shared<Answer>();
        IncomingMessage message{std::nullopt, true, "http", "localhost", 8080, view_};
        service_->receive(
            message, std::make_shared<Reply>([answer](const std::string& text) { answer->texts.push_back(text); }));
        return answer;
    }

    // Pumps until the first reply arrives. On a timeout the EXPECT fails, but the answer is still
    // returned so the test can go on.
    std::shared_ptr<Answer> settle(std::shared_ptr<Answer> answer) {
        EXPECT_TRUE(test::pump_until([&] { return answer->sent(); }));
        return answer;
    }

    void write_store(const std::string& text) {
        // The data folder is created first, because SetUp only computes the path.
        std::filesystem::create_directories(folder_ + "/data");
        std::ofstream(store_path_) << text;
    }
    std::string read_store() const {
        std::ifstream in(store_path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The body has an empty rp and one algorithm, -7, which is the one the flow accepts. extra is
    // spliced into publicKey just before its closing brace.
    std::string create_body(std::uint64_t id, const std::string& extra = "", const std::string& user_id = "dXNlcg") {
        return R"({"kind":"create","id":)" + std::to_string(id) +
               R"(,"publicKey":{"challenge":"Y2hhbGxlbmdl","rp":{},"user":{"id":")" + user_id +
               R"(","name":"alice","displayName":"Alice"},"pubKeyCredParams":[{"type":"public-key","alg":-7}])" +
               extra + "}}";
    }
    std::string get_body(std::uint64_t id, const std::string& extra = "") {
        return R"({"kind":"get","id":)" + std::to_string(id) + R"(,"publicKey":{"challenge":"AAEC")" + extra + "}}";
    }
    // Creates a passkey end to end; gives the create reply.
    nlohmann::json create_passkey(std::uint64_t id, const std::string& extra = "",
                                  const std::string& user_id = "dXNlcg") {
        // Waits for an open dialog and confirms it with 0. With an empty store, or one holding no
        // excluded id, that dialog is the presence sheet.
        auto answer = send(create_body(id, extra, user_id));
        EXPECT_TRUE(test::pump_until([&] { return host_->last() && host_->last()->open(); }));
        host_->last()->answer(0);
        settle(answer);
        return nlohmann::json::parse(answer->text());
    }

    test::TempDir temp_{"vanu-passkey-flow"};
    std::string folder_ = temp_.path();
    std::string store_path_;
    std::shared_ptr<FakeHost> host_;
    std::shared_ptr<PasskeyService> service_;
    std::shared_ptr<FakeView> view_;
};

// Each case gets a new host and service and a removed data folder, so no cached availability,
// ceremony or store carries over. Every case must answer once, show no dialog and leave no
// ceremony. Parsing comes before the frame check: "x" from an iframe is a TypeError, while a valid
// message from an iframe is NotAllowedError.
TEST_F(PasskeyFlow, ChecksAnswerInTheirOrder) {
    const std::string good_create = create_body(1);
    struct Case {
        std::string name;
        std::function<void(PasskeyFlow&, FakeHost&)> arrange;
        std::string body;
        bool top;
        std::string scheme, host;
        std::string expected;
    };
    const std::string not_allowed = error_text(PasskeyError::NotAllowedError);
    const std::string type_error = error_text(PasskeyError::TypeError);
    const std::string security = error_text(PasskeyError::SecurityError);
    auto nothing = [](PasskeyFlow&, FakeHost&) {};
    // In "user id too long", 88 digits with no leftover bits decode to 66 bytes, so the refusal is
    // about length, not form. "mismatched rp id" replaces the seven characters "rp":{} with an rp
    // id that is not the page host. In "bad challenge", "AB" has leftover bits set.
    std::vector<Case> cases = {
        {"not a message", nothing, "{\"kind\":\"nope\"}", true, "http", "localhost", type_error},
        {"iframe, even availability", nothing, R"({"kind":"available"})", false, "http", "localhost", not_allowed},
        {"iframe, bad body still a TypeError", nothing, "x", false, "http", "localhost", type_error},
        {"availability", nothing, R"({"kind":"available"})", true, "http", "localhost", R"({"available":true})"},
        {"availability, none", [](PasskeyFlow&, FakeHost& h) { h.available = false; }, R"({"kind":"available"})", true,
         "http", "localhost", R"({"available":false})"},
        {"cancel of nothing", nothing, R"({"kind":"cancel","id":5})", true, "http", "localhost", "{}"},
        {"unavailable", [](PasskeyFlow&, FakeHost& h) { h.available = false; }, good_create, true, "http", "localhost",
         not_allowed},
        {"no window", [](PasskeyFlow&, FakeHost& h) { h.window = false; }, good_create, true, "http", "localhost",
         not_allowed},
        {"background window", [](PasskeyFlow&, FakeHost& h) { h.active = false; }, good_create, true, "http",
         "localhost", not_allowed},
        {"unparsable store", [](PasskeyFlow& t, FakeHost&) { t.write_store(R"({"passkeys":[{"id":1}]})"); },
         good_create, true, "http", "localhost", not_allowed},
        {"insecure origin", nothing, good_create, true, "http", "example.com", security},
        {"custom scheme", nothing, good_create, true, "vanu-app", "localhost", security},
        {"mismatched rp id", nothing,
         create_body(1).replace(create_body(1).find(R"("rp":{})"), 7, R"("rp":{"id":"evil.com"})"), true, "http",
         "localhost", security},
        {"user id too long", nothing, create_body(1, "", std::string(87, 'A') + "Q"), true, "http", "localhost",
         type_error},
        {"user id empty", nothing, create_body(1, "", ""), true, "http", "localhost", type_error},
        {"user id not base64url", nothing, create_body(1, "", "a+b"), true, "http", "localhost", type_error},
        {"no usable algorithm", nothing, create_body(1).replace(create_body(1).find("-7"), 2, "-257"), true, "http",
         "localhost", error_text(PasskeyError::NotSupportedError)},
        {"cross-platform", nothing,
         create_body(1, R"(,"authenticatorSelection":{"authenticatorAttachment":"cross-platform"})"), true, "http",
         "localhost", not_allowed},
        {"bad challenge", nothing, create_body(1).replace(create_body(1).find("Y2hhbGxlbmdl"), 12, "AB"), true, "http",
         "localhost", type_error},
        {"get: bad challenge before the empty store", nothing, R"({"kind":"get","id":2,"publicKey":{"challenge":""}})",
         true, "http", "localhost", type_error},
        {"get: bad rp id", nothing, get_body(2, R"(,"rpId":"")"), true, "https", "example.com", security},
    };
    // The last case shows that an empty challenge is refused as a TypeError before an empty store
    // could lead to a notice.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_ = std::make_shared<FakeHost>();
        service_ = std::make_shared<PasskeyService>(store_path_, host_);
        std::filesystem::remove_all(folder_ + "/data");
        c.arrange(*this, *host_);
        auto answer = settle(send(c.body, nullptr, c.top, c.scheme, c.host));
        ASSERT_EQ(answer->texts.size(), 1u);
        EXPECT_EQ(answer->text(), c.expected);
        EXPECT_TRUE(host_->dialogs.empty());
        EXPECT_EQ(current_ceremony_id(), 0u);
        // A store file may exist only in the case that wrote one itself. No check ever creates it.
        EXPECT_FALSE(std::filesystem::exists(store_path_) && c.name != "unparsable store");
    }
    // A message with no text at all is answered with a TypeError too.
    EXPECT_EQ(send_no_text()->text(), type_error);
}

// Two requests in flight and one made after them share a single probe, so the result is kept once
// known.
TEST_F(PasskeyFlow, AvailabilityIsAskedOnce) {
    auto first = send(R"({"kind":"available"})");
    auto second = send(R"({"kind":"available"})");
    settle(first);
    settle(second);
    settle(send(R"({"kind":"available"})"));
    EXPECT_EQ(host_->probes, 1);
}

TEST_F(PasskeyFlow, CreateThenGetProduceVerifiableCredentials) {
    nlohmann::json created = create_passkey(1, R"(,"extensions":{"credProps":true})");
    ASSERT_TRUE(created.contains("id")) << created.dump();
    EXPECT_EQ(host_->dialogs.at(0)->text, "save a passkey for localhost|Continue|Cancel");

    const std::string id = created["id"];
    // 22 URL-safe digits without padding hold 16 bytes (22 × 6 = 132 bits, 128 used). The
    // authenticator data carries that same id from offset 55 (32 + 1 + 4 + 16 + 2) up to 71.
    EXPECT_EQ(id.size(), 22u);
    EXPECT_EQ(created["clientExtensionResults"], nlohmann::json::parse(R"({"credProps":{"rk":true}})"));
    EXPECT_EQ(created["authenticatorAttachment"], "platform");
    EXPECT_EQ(created["response"]["publicKeyAlgorithm"], -7);
    EXPECT_EQ(created["response"]["transports"], nlohmann::json::parse(R"(["internal"])"));
    Bytes attestation = *decode_base64url(created["response"]["attestationObject"].get<std::string>());
    Bytes authenticator_data = *decode_base64url(created["response"]["authenticatorData"].get<std::string>());
    Bytes spki = *decode_base64url(created["response"]["publicKey"].get<std::string>());
    Bytes client_data = *decode_base64url(created["response"]["clientDataJSON"].get<std::string>());
    EXPECT_EQ(attestation.size(), 178u);
    EXPECT_EQ(authenticator_data.size(), 148u);
    EXPECT_EQ(spki.size(), 91u);
    EXPECT_EQ(
        std::string(client_data.begin(), client_data.end()),
        R"({"type":"webauthn.create","challenge":"Y2hhbGxlbmdl","origin":"http://localhost:8080","crossOrigin":false})");
    EXPECT_EQ(Bytes(authenticator_data.begin() + 55, authenticator_data.begin() + 71), *decode_base64url(id));

    // The stored record, private and in the written layout.
    std::string stored_text = read_store();
    // The loaded store, written out again by store_text, must match the file exactly, so the file
    // uses that layout. The key field must be standard Base64.
    auto store = Store::load(store_path_);
    ASSERT_TRUE(store.ok());
    ASSERT_EQ(store->passkeys.size(), 1u);
    const Passkey& record = store->passkeys[0];
    EXPECT_EQ(record.id, id);
    EXPECT_EQ(record.rp_id, "localhost");
    EXPECT_EQ(record.user_handle, "dXNlcg");
    EXPECT_EQ(record.user_name, "alice");
    EXPECT_EQ(record.display_name, "Alice");
    EXPECT_TRUE(base64_decode(record.key));
    EXPECT_EQ(stored_text, store_text(*store));

    // Without credProps the extension results are empty.
    nlohmann::json plain = create_passkey(2, "", "b3RoZXI");
    EXPECT_EQ(plain["clientExtensionResults"], nlohmann::json::object());

    // Naming the credential in allowCredentials leads straight to the presence sheet, with no
    // picker. The wait checks the kind because earlier dialogs stay in the list.
    auto answer = send(get_body(3, R"(,"allowCredentials":[{"id":")" + id + R"("}])"));
    ASSERT_TRUE(
        test::pump_until([&] { return host_->last()->kind == FakeDialog::Kind::Presence && host_->last()->open(); }));
    EXPECT_EQ(host_->last()->text, "sign in to localhost|Continue|Cancel");
    host_->last()->answer(0);
    settle(answer);
    nlohmann::json asserted = nlohmann::json::parse(answer->text());
    // Compact, members in ascending byte order at every level.
    EXPECT_EQ(answer->text(), asserted.dump());
    EXPECT_EQ(asserted["id"], id);
    EXPECT_EQ(asserted["response"]["userHandle"], "dXNlcg");
    Bytes assertion_data = *decode_base64url(asserted["response"]["authenticatorData"].get<std::string>());
    Bytes get_client_data = *decode_base64url(asserted["response"]["clientDataJSON"].get<std::string>());
    Bytes signature = *decode_base64url(asserted["response"]["signature"].get<std::string>());
    EXPECT_EQ(assertion_data, assertion_authenticator_data("localhost"));

    // The signature verifies against the public key the creation returned.
    const unsigned char* cursor = spki.data();
    // d2i_PUBKEY parses the DER SubjectPublicKeyInfo from the create reply. The signature is then
    // checked with SHA-256 over the 69-byte assertion message.
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size()));
    ASSERT_TRUE(key);
    Bytes message = assertion_message("localhost", get_client_data);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
}

TEST_F(PasskeyFlow, OneCeremonyAtATime) {
    auto first = send(create_body(1));
    // No sheet exists right after send, because the availability probe answers through the main
    // loop.
    ASSERT_EQ(host_->dialogs.size(), 0u);
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 1; }));
    const std::uint64_t running = current_ceremony_id();
    EXPECT_NE(running, 0u);

    // While one ceremony runs, a second request is refused at once. The running id is unchanged
    // and the first request still waits.
    auto second = settle(send(create_body(2)));
    EXPECT_EQ(second->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_EQ(current_ceremony_id(), running);
    EXPECT_FALSE(first->sent());

    // The user declines; the busy flag clears and a third request runs with a later serial.
    testing::internal::CaptureStderr();
    // A refusal answers the first request synchronously and frees the ceremony. The flow logs -2
    // for it.
    host_->dialogs[0]->answer(-1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vanu] Passkey signature failed: -2\n");
    EXPECT_EQ(first->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_EQ(current_ceremony_id(), 0u);
    auto third = send(create_body(3));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 2; }));
    EXPECT_GT(current_ceremony_id(), running + 1);  // the refused request used up a serial
    // Refusing the third request ends it, so TearDown finds no ceremony and no store was written.
    host_->dialogs[1]->answer(-1);
    EXPECT_FALSE(std::filesystem::exists(store_path_));
}

// A cancel ends a ceremony only when both its id and its view match. A mismatch still answers "{}"
// and leaves the sheet open.
TEST_F(PasskeyFlow, CancelEndsOnlyTheMatchingCeremony) {
    auto other_view = std::make_shared<FakeView>(0x2000);
    auto create = send(create_body(7));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 1; }));

    EXPECT_EQ(settle(send(R"({"kind":"cancel","id":7})", other_view))->text(), "{}");
    EXPECT_EQ(settle(send(R"({"kind":"cancel","id":8})"))->text(), "{}");
    EXPECT_TRUE(host_->dialogs[0]->open());
    EXPECT_FALSE(create->sent());

    testing::internal::CaptureStderr();
    // The matching cancel closes the sheet through end(), and the flow logs -9. The pending create
    // is then answered with NotAllowedError.
    EXPECT_EQ(settle(send(R"({"kind":"cancel","id":7})"))->text(), "{}");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vanu] Passkey signature failed: -9\n");
    EXPECT_FALSE(host_->dialogs[0]->open());
    EXPECT_EQ(create->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_EQ(current_ceremony_id(), 0u);
    EXPECT_FALSE(std::filesystem::exists(store_path_));
}

// The cancel arrives after the confirmation, while the key step is still running. Its later result
// is dropped: NotAllowedError, and no store file.
TEST_F(PasskeyFlow, CancelledCreateStoresNothingEvenWhenTheKeyArrivesLater) {
    auto create = send(create_body(4));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 1; }));
    host_->dialogs[0]->answer(0);  // confirmed: the key step is now on its worker
    settle(send(R"({"kind":"cancel","id":4})"));
    settle(create);
    EXPECT_EQ(create->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_FALSE(std::filesystem::exists(store_path_));

    // A get that was cancelled after its confirmation still sends its assertion.
    create_passkey(5);
    // A get confirmed before the cancel still answers with a signature, unlike the create above.
    auto get = send(get_body(6));
    ASSERT_TRUE(
        test::pump_until([&] { return host_->last()->kind == FakeDialog::Kind::Presence && host_->last()->open(); }));
    host_->last()->answer(0);
    settle(send(R"({"kind":"cancel","id":6})"));
    settle(get);
    EXPECT_NE(get->text().find("\"signature\""), std::string::npos) << get->text();
}

TEST_F(PasskeyFlow, PickerOffersNewestFirstAndSignsWithTheChoice) {
    const std::string key = base64_encode(Bytes(40, 1));
    // Four records, three for localhost and one for example.com. B and C share the created time
    // 300, so their order tests the tie.
    write_store(R"({"passkeys":[)"
                R"({"id":"A","rp_id":"localhost","user_handle":"YQ","user_name":"alice","display_name":"","key":")" +
                key +
                R"(","created":100},)"
                R"({"id":"B","rp_id":"localhost","user_handle":"Yg","user_name":"bob","display_name":"","key":")" +
                key +
                R"(","created":300},)"
                R"({"id":"X","rp_id":"example.com","user_handle":"eA","user_name":"xavier","display_name":"","key":")" +
                key +
                R"(","created":999},)"
                R"({"id":"C","rp_id":"localhost","user_handle":"Yw","user_name":"","display_name":"","key":")" +
                key + R"(","created":300}]})");
    auto get = send(get_body(1));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 1; }));
    auto picker = host_->dialogs[0];
    ASSERT_EQ(picker->kind, FakeDialog::Kind::Picker);
    EXPECT_EQ(picker->text, "Sign In to localhost|Continue|Cancel");
    // Newest first, with the tie kept in file order, so B comes before C, and example.com's record
    // is left out. C has no names, so its label is the rp id.
    EXPECT_EQ(picker->labels, (std::vector<std::string>{"bob", "localhost", "alice"}));

    // Escape: no choice, no confirmation.
    picker->answer(-1);
    EXPECT_EQ(get->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_EQ(host_->dialogs.size(), 1u);

    // The third entry: its sealed key does not open (another wrapping key), so the answer is
    // NotAllowedError with the key step's line, and the user is never asked to confirm.
    get = send(get_body(2));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 2; }));
    testing::internal::CaptureStderr();
    // Index 2 is alice's record, created at 100. Its 40-byte key was not sealed with this host's
    // 0x42 key, so the rebuild fails with -1 before any presence sheet.
    host_->dialogs[1]->answer(2);
    settle(get);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vanu] Passkey key rebuild failed: -1\n");
    EXPECT_EQ(get->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_EQ(host_->dialogs.size(), 2u);

    // A cancellation while the picker shows ends it and answers NotAllowedError.
    get = send(get_body(3));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 3; }));
    // The cancel ends the open picker through end(), which gives no choice, and the get is
    // answered NotAllowedError.
    settle(send(R"({"kind":"cancel","id":3})"));
    EXPECT_FALSE(host_->dialogs[2]->open());
    EXPECT_EQ(get->text(), error_text(PasskeyError::NotAllowedError));
}

// Ids match only as exact text, so "A=" never matches "A". A record for another rp stays out even
// when listed, and equal created times keep their input order.
TEST_F(PasskeyFlow, PlanGetComparesIdsAsTextAndSortsStably) {
    std::vector<Passkey> stored = {
        {"A", "localhost", "a", "", "", "k", 100},
        {"B", "localhost", "b", "", "", "k", 300},
        {"C", "localhost", "c", "", "", "k", 300},
        {"D", "other", "d", "", "", "k", 500},
    };
    GetOptions all;
    std::vector<std::string> ids;
    for (const Passkey& p : plan_get(stored, "localhost", all)) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "C", "A"}));
    GetOptions padded;
    padded.allow_credentials = {{"A="}, {"D"}};
    EXPECT_TRUE(plan_get(stored, "localhost", padded).empty());
    padded.allow_credentials.push_back({"A"});
    EXPECT_EQ(plan_get(stored, "localhost", padded).size(), 1u);
}

TEST_F(PasskeyFlow, NoticesAnswerWhenClosed) {
    nlohmann::json created = create_passkey(1);
    const std::string id = created["id"];
    const std::size_t before = host_->dialogs.size();

    // An excluded credential of this relying party: the notice first, InvalidStateError after it.
    auto again = send(create_body(2, R"(,"excludeCredentials":[{"id":"zzz"},{"id":")" + id + R"("}])"));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == before + 1; }));
    auto notice = host_->last();
    EXPECT_EQ(notice->kind, FakeDialog::Kind::Notice);
    EXPECT_EQ(notice->text, "This App Already Has a Passkey for localhost|OK");
    EXPECT_FALSE(notice->informative);
    EXPECT_FALSE(again->sent());
    notice->answer(0);
    EXPECT_EQ(again->text(), error_text(PasskeyError::InvalidStateError));

    // No matching passkey (ids compare as text, so padding does not match).
    host_->lang = LanguageKind::SimplifiedChinese;
    // The id with a trailing '=' matches nothing, so the get shows the no-passkey notice, which
    // has an informative line.
    auto none = send(get_body(3, R"(,"allowCredentials":[{"id":")" + id + R"(="}])"));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == before + 2; }));
    notice = host_->last();
    EXPECT_EQ(notice->text, "这个应用里没有 localhost 的通行密钥|好");
    EXPECT_EQ(notice->informative,
              "iCloud 钥匙串里的通行密钥在这里用不了，可以先用其他方式登录，再到网站设置里添加通行密钥。");
    // Ended by the page: the notice still answers its own kind.
    settle(send(R"({"kind":"cancel","id":3})"));
    EXPECT_EQ(none->text(), error_text(PasskeyError::NotAllowedError));
}

TEST_F(PasskeyFlow, StaleSheetIsTakenOutByTheNextRequest) {
    // With an empty store, the get shows a no-passkey notice, which holds the ceremony until it
    // closes.
    auto get = send(get_body(1));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 1; }));
    auto notice = host_->dialogs[0];

    // While the notice's window still shows, the app is busy.
    EXPECT_EQ(settle(send(create_body(2)))->text(), error_text(PasskeyError::NotAllowedError));

    // Its window went away: the next request ends it and runs.
    notice->parent_is_gone = true;
    // Once the notice's window is gone, the next request ends it, which answers the old get, and
    // then shows its own presence sheet.
    auto create = send(create_body(3));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 2; }));
    EXPECT_EQ(get->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_EQ(host_->dialogs[1]->kind, FakeDialog::Kind::Presence);
    host_->dialogs[1]->answer(-1);
    settle(create);
}

TEST_F(PasskeyFlow, KeyStepFailuresAnswerNotAllowed) {
    // No wrapping key to be had: nothing is made or written.
    host_->wrapping_fails = true;
    // The confirmation comes first, and the failure is reached only in the key step after it. So a
    // sheet is shown, yet nothing is written.
    auto create = send(create_body(1));
    ASSERT_TRUE(test::pump_until([&] { return host_->dialogs.size() == 1; }));
    testing::internal::CaptureStderr();
    host_->dialogs[0]->answer(0);
    settle(create);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vanu] Passkey access control failed: 7\n");
    EXPECT_EQ(create->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_FALSE(std::filesystem::exists(store_path_));

    // A stored key that is not standard Base64: refused before any confirmation.
    write_store(
        R"({"passkeys":[{"id":"A","rp_id":"localhost","user_handle":"YQ","user_name":"","display_name":"","key":"a2V=","created":1}]})");
    host_->wrapping_fails = false;
    auto get = settle(send(get_body(2)));
    EXPECT_EQ(get->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_EQ(host_->dialogs.size(), 1u);
    // '-' belongs only to the URL-safe alphabet, so this key is refused the same way.
    write_store(
        R"({"passkeys":[{"id":"A","rp_id":"localhost","user_handle":"YQ","user_name":"","display_name":"","key":"a2V5-w==","created":1}]})");
    EXPECT_EQ(settle(send(get_body(3)))->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_EQ(host_->dialogs.size(), 1u);

    // A stored key with no wrapping key to open it: the rebuild's line, and no confirmation.
    write_store(
        R"({"passkeys":[{"id":"A","rp_id":"localhost","user_handle":"YQ","user_name":"","display_name":"","key":")" +
        base64_encode(Bytes(40, 1)) + R"(","created":1}]})");
    host_->wrapping_fails = true;
    testing::internal::CaptureStderr();
    get = settle(send(get_body(4)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vanu] Passkey key rebuild failed: 7\n");
    EXPECT_EQ(get->text(), error_text(PasskeyError::NotAllowedError));
    EXPECT_EQ(host_->dialogs.size(), 1u);
}

TEST_F(PasskeyFlow, ReplyReleasesOnlyItsOwnCeremony) {
    // The ceremony is set up by hand: take a serial, begin with it, then install a record carrying
    // it.
    const std::uint64_t serial = take_ceremony_serial();
    ASSERT_TRUE(begin_ceremony(serial));
    install_ceremony(Ceremony{nullptr, 1, view_, serial, nullptr});
    {
        // The token does not match the current serial, so release() leaves the ceremony in place.
        Reply stale([](const std::string&) {});
        stale.set_token(serial + 1000);
        stale.release();
        EXPECT_EQ(current_ceremony_id(), serial);
        EXPECT_TRUE(is_current(serial));
    }
    std::vector<std::string> sent;
    Reply reply([&](const std::string& text) { sent.push_back(text); });
    reply.set_token(serial);
    // The error is sent as JSON with the error name and an empty message, and the ceremony is
    // freed.
    reply.send_error(PasskeyError::TypeError);
    EXPECT_EQ(sent, (std::vector<std::string>{R"({"error":"TypeError","message":""})"}));
    EXPECT_EQ(current_ceremony_id(), 0u);
    EXPECT_FALSE(is_current(serial));
    reply.send_error(PasskeyError::NotAllowedError);  // a Reply answers once
    EXPECT_EQ(sent.size(), 1u);

    // A Reply dropped unsent frees its ceremony without answering.
    const std::uint64_t next = take_ceremony_serial();
    ASSERT_TRUE(begin_ceremony(next));
    install_ceremony(Ceremony{nullptr, 2, view_, next, nullptr});
    {
        // The temporary Reply is destroyed at the end of its statement, which frees the ceremony
        // without sending anything.
        Reply([&](const std::string& text) { sent.push_back(text); }).set_token(next);
    }
    EXPECT_EQ(current_ceremony_id(), 0u);
    EXPECT_FALSE(is_current(next));
    EXPECT_EQ(sent.size(), 1u);
}

TEST(PasskeyTexts, LanguagesAndLabels) {
    EXPECT_EQ(passkey_prompt_text(CeremonyKind::Create, "a.com", LanguageKind::English), "save a passkey for a.com");
    EXPECT_EQ(passkey_prompt_text(CeremonyKind::Get, "a.com", LanguageKind::SimplifiedChinese), "登录 a.com");
    EXPECT_EQ(passkey_prompt_text(CeremonyKind::Create, "a.com", LanguageKind::TraditionalChinese),
              "為 a.com 儲存通行密鑰");
    // fill puts the rp id into the Traditional Chinese message for an existing passkey.
    EXPECT_EQ(fill(sheet_texts(LanguageKind::TraditionalChinese).existing_message, "a.com"),
              "這個應用程式裡已經有 a.com 的通行密鑰");

    std::vector<Passkey> records = {
        {"1", "rp", "u1", "alice", "", "k", 100},
        {"2", "rp", "u2", "", "alice", "k", 200},
        {"3", "rp", "u3", "bob", "Bobby", "k", 300},
        {"4", "rp", "u4", "", "", "k", 400},
    };
    // A label is user_name, else display_name, else the rp id. Records 1 and 2 both show "alice",
    // so each gets " · " and saved_at of its created time. "Bobby" is unused because user_name
    // comes first.
    auto labels = picker_labels(records);
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0], "alice \u00B7 " + saved_at(100));
    EXPECT_EQ(labels[1], "alice \u00B7 " + saved_at(200));
    EXPECT_NE(labels[0], labels[1]);
    EXPECT_EQ(labels[2], "bob");
    EXPECT_EQ(labels[3], "rp");
}

}  // namespace
}  // namespace vanu::passkey
