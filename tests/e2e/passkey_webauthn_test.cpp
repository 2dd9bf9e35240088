// Passkeys end to end: the real program shows a page on http://localhost that registers and signs
// in through the standard credential calls; the confirmation is answered with real key presses,
// and an independent relying party (@simplewebauthn/server) verifies what the program made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "app/passkey/formats.h"
#include "app/passkey/store.h"
#include "app_process.h"
#include "http_server.h"
#include "util/base64.h"

namespace vanu::test {
namespace {

using namespace std::chrono_literals;

// Folder holding the test page, the verifier script and its installed packages; VANU_SOURCE_DIR
// must expand to a string naming the source tree.
const std::string fixtures = std::string(VANU_SOURCE_DIR) + "/tests/fixtures/passkey";

// Each ceremony gets 32 fresh random bytes, base64url-encoded so they can travel in the page's
// query string and be handed to the verifier unchanged.
std::string random_challenge() {
    passkey::Bytes bytes(32);
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    return passkey::encode_base64url(bytes);
}

// One local HTTP server serves the page and records its reports, one program instance is started
// per test by start(), and main_window_ keeps the first visible window so any later window can be
// taken for a ceremony dialog.
class PasskeyWebAuthn : public testing::Test {
protected:
    void SetUp() override {
        // Fails before anything starts when the verifier package is missing, since the round-trip
        // test ends by running node against it.
        ASSERT_TRUE(file_exists(fixtures + "/node_modules/@simplewebauthn/server/package.json"))
            << "the verifier is not installed: run tools/install-deps.sh";
        server_.page("/", read_file(fixtures + "/webauthn.html"));
        // Every report path the page posts to gets a plain "ok" so its fetches succeed; the bodies
        // are read later from the server's request log.
        for (const char* name :
             {"/report/registered", "/report/authenticated", "/report/step", "/report/refusals", "/report/failed"}) {
            server_.route(name, [](const HttpRequest&) {
                HttpResponse response;
                response.content_type = "text/plain";
                response.body = "ok";
                return response;
            });
        }
    }

    // The origin carries the port the server listens on, so it is only known once the server is
    // up; the verifier must be given the same origin.
    std::string origin() const { return "http://localhost:" + std::to_string(server_.port()); }

    // The next report of that name, as JSON.
    nlohmann::json wait_report(const std::string& name, std::size_t seen = 0) {
        // `seen` is how many reports of this name were already taken: 0 waits for the first, 1 for
        // the second, as the refusals test does with its steps.
        auto request = server_.wait_for_next("/report/" + name, seen, 60s);
        // On timeout the first failure report and the program's stderr go into the message, and a
        // null JSON is returned so the caller's is_object() assertion fails instead of a parse of
        // nothing.
        if (!request) {
            ADD_FAILURE() << "no report " << name << "; failures: "
                          << (server_.count("/report/failed") ? server_.requests_for("/report/failed")[0].body : "none")
                          << "\nprogram said:\n"
                          << (app_ ? app_->stderr_text() : "");
            return nullptr;
        }
        // Throws if the body is not JSON.
        return nlohmann::json::parse(request->body);
    }

    // The window that is not the page's: the dialog of a ceremony.
    std::string wait_dialog() {
        std::string dialog;
        // Polls until at least two windows are visible and takes one that is not the main window;
        // with several extra windows the last one listed wins, and after 20s the result is empty.
        wait_until(
            [&] {
                auto windows = app_->visible_windows();
                if (windows.size() < 2) return false;
                for (const auto& id : windows)
                    if (id != main_window_) dialog = id;
                return !dialog.empty();
            },
            20s);
        return dialog;
    }

    // True once only the main window is visible again, checked for up to 10s.
    bool dialog_gone() {
        return wait_until([&] { return app_->visible_windows().size() == 1; }, 10s);
    }

    // Presses keys in the dialog once it has the focus, as the user would.
    void press_in_dialog(const std::string& keys) {
        std::string dialog = wait_dialog();
        ASSERT_FALSE(dialog.empty()) << "no dialog came up\n" << app_->stderr_text();
        // Keeps asking the window manager to activate the dialog until xdotool reports it as the
        // active window; the trailing newline of the command output is trimmed first, or the
        // comparison would never match.
        ASSERT_TRUE(wait_until(
            [&] {
                std::string active = run_command("xdotool getactivewindow 2>/dev/null");
                while (!active.empty() && (active.back() == '\n' || active.back() == ' ')) active.pop_back();
                if (active == dialog) return true;
                run_command("xdotool windowactivate " + dialog + " 2>/dev/null");
                return false;
            },
            10s))
            << "the dialog never got the focus";
        // The confirming button waits a moment before it takes keys.
        std::this_thread::sleep_for(800ms);
        // `keys` reaches the shell unquoted, so it may hold several key names separated by spaces.
        run_command("xdotool key --delay 50 " + keys);
        EXPECT_TRUE(dialog_gone()) << "the dialog stayed after " << keys;
    }

    // The query tells the page which scenario to play and which challenges to use; the first
    // visible window is taken as the main one before any dialog can appear.
    void start(const std::string& query) {
        app_.emplace(test_config(origin() + "/?" + query));
        app_->start();
        ASSERT_TRUE(app_->wait_visible(20s)) << app_->stderr_text();
        main_window_ = app_->visible_windows().front();
    }

    HttpServer server_;
    std::optional<AppProcess> app_;
    std::string main_window_;
};

TEST_F(PasskeyWebAuthn, RegisterAndSignInVerifiedByAnIndependentRelyingParty) {
    const std::string registration_challenge = random_challenge();
    const std::string authentication_challenge = random_challenge();
    // The challenges go into the page address so the page uses them and the verifier can later
    // require exactly these.
    start("scenario=roundtrip&c1=" + registration_challenge + "&c2=" + authentication_challenge);

    // The first Return confirms the registration dialog.
    press_in_dialog("Return");
    nlohmann::json registered = wait_report("registered");
    ASSERT_TRUE(registered.is_object());
    ASSERT_FALSE(registered.contains("error")) << registered.dump() << "\n" << app_->stderr_text();
    // The page's own observations of the credential object it got back; algorithm -7 is ES256 in
    // the COSE numbering WebAuthn uses.
    const nlohmann::json& shape = registered["shape"];
    EXPECT_EQ(shape["publicKeyCredential"], "function");
    EXPECT_EQ(shape["createName"], "create");
    EXPECT_EQ(shape["available"], true);
    EXPECT_EQ(shape["conditional"], false);
    EXPECT_EQ(shape["marker"], true);
    EXPECT_EQ(shape["isCredential"], true);
    EXPECT_EQ(shape["isAttestation"], true);
    EXPECT_EQ(shape["ownKeys"], 0);
    EXPECT_EQ(shape["sameRawId"], true);
    EXPECT_EQ(shape["freshAuthenticatorData"], true);
    EXPECT_EQ(shape["stringified"], true);
    EXPECT_EQ(shape["extensions"], nlohmann::json::parse(R"({"credProps":{"rk":true}})"));
    EXPECT_EQ(shape["transports"], nlohmann::json::parse(R"(["internal"])"));
    EXPECT_EQ(shape["algorithm"], -7);

    // A second dialog comes up for the sign-in.
    press_in_dialog("Return");
    nlohmann::json authenticated = wait_report("authenticated");
    ASSERT_TRUE(authenticated.is_object());
    ASSERT_FALSE(authenticated.contains("error")) << authenticated.dump() << "\n" << app_->stderr_text();
    EXPECT_EQ(authenticated["shape"]["isAssertion"], true);
    EXPECT_EQ(authenticated["shape"]["userHandle"], "user-1234");

    // The independent relying party accepts both, requiring user verification.
    TempDir work;
    // The verifier checks both ceremonies against this origin, relying party id and these
    // challenges.
    nlohmann::json input = {
        {"origin", origin()},
        {"rpID", "localhost"},
        {"registrationChallenge", registration_challenge},
        {"registration", registered["registration"]},
        {"authenticationChallenge", authentication_challenge},
        {"authentication", authenticated["authentication"]},
    };
    write_file(work.path() + "/input.json", input.dump());
    // stderr is merged so a failing run shows its whole output; the parse is told not to throw, so
    // non-JSON output gives a value that is not an object.
    std::string output = run_command("cd '" + fixtures + "' && node verify.mjs '" + work.path() + "/input.json' 2>&1");
    nlohmann::json verdict = nlohmann::json::parse(output, nullptr, false);
    ASSERT_TRUE(verdict.is_object()) << output;
    EXPECT_EQ(verdict["registrationVerified"], true) << output;
    EXPECT_EQ(verdict["authenticationVerified"], true) << output;
    EXPECT_EQ(verdict["userVerified"], true) << output;
    EXPECT_EQ(verdict["fmt"], "none") << output;
    EXPECT_EQ(verdict["credentialDeviceType"], "singleDevice") << output;
    // A counter of 0 after one sign-in: the counter is not advanced.
    EXPECT_EQ(verdict["newCounter"], 0) << output;

    // What the program kept: one private record whose key is sealed, not a private key.
    const std::string store_path = app_->data_dir() + "/passkeys.json";
    struct stat info {};
    ASSERT_EQ(::stat(store_path.c_str(), &info), 0);
    // Only the owner may read or write the store.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto store = passkey::Store::load(store_path);
    ASSERT_TRUE(store.ok());
    ASSERT_EQ(store->passkeys.size(), 1u);
    const passkey::Passkey& record = store->passkeys[0];
    // The stored record is the credential the verifier accepted.
    EXPECT_EQ(record.id, verdict["credentialId"]);
    EXPECT_EQ(record.rp_id, "localhost");
    EXPECT_EQ(record.user_handle, "dXNlci0xMjM0");
    EXPECT_EQ(record.user_name, "alice@example.com");
    EXPECT_EQ(record.display_name, "Alice");
    // The record's key is written out as DER and openssl is asked to read it; echo prints
    // openssl's exit status, so any output but "0\n" means it is not a readable private key.
    auto token = base64_decode(record.key);
    ASSERT_TRUE(token);
    write_file(work.path() + "/token.der", std::string(token->begin(), token->end()));
    EXPECT_NE(
        run_command("openssl pkey -inform DER -in '" + work.path() + "/token.der' -noout >/dev/null 2>&1; echo $?"),
        "0\n");
}

// The refusals scenario runs several calls in turn, posting a numbered step report before each one
// that brings up a dialog.
TEST_F(PasskeyWebAuthn, RefusalsCancellationAndNotices) {
    start("scenario=refusals");

    // Step 0: the confirmation is declined with Escape.
    ASSERT_TRUE(wait_report("step", 0).is_object());  // declining
    press_in_dialog("Escape");

    // Step 1: the page aborts its own request, so the dialog must come up and then go away with no
    // key pressed.
    ASSERT_TRUE(wait_report("step", 1).is_object());  // aborting: the page gives up after a while
    EXPECT_FALSE(wait_dialog().empty()) << "no confirmation came up";
    EXPECT_TRUE(dialog_gone()) << "the page's cancellation left the dialog up";

    // Step 2: a sign-in with nothing stored shows a notice, closed with Return.
    ASSERT_TRUE(wait_report("step", 2).is_object());  // nothing stored: a notice to close
    press_in_dialog("Return");

    nlohmann::json results = wait_report("refusals");
    ASSERT_TRUE(results.is_object());
    // A null message skips the message check for results whose text the test does not fix.
    auto expect_error = [&](const char* name, const char* error, const char* message) {
        const nlohmann::json& result = results[name];
        EXPECT_EQ(result["ok"], false) << name << ": " << result.dump();
        EXPECT_EQ(result["name"], error) << name << ": " << result.dump();
        if (message) {
            EXPECT_EQ(result["message"], message) << name;
        }
    };
    expect_error("foreignRelyingParty", "SecurityError", "The operation either timed out or was not allowed.");
    expect_error("noAlgorithm", "TypeError", "Invalid options");
    expect_error("notABuffer", "TypeError", "Expected an ArrayBuffer or a view of one");
    expect_error("declined", "NotAllowedError", "The operation either timed out or was not allowed.");
    expect_error("aborted", "AbortError", nullptr);
    expect_error("nothingStored", "NotAllowedError", nullptr);

    // None of these calls may have stored a passkey.
    EXPECT_FALSE(file_exists(app_->data_dir() + "/passkeys.json"));
    const std::string said = app_->stderr_text();
    EXPECT_NE(said.find("[Vanu] Passkey signature failed: -2\n"), std::string::npos) << said;
    EXPECT_NE(said.find("[Vanu] Passkey signature failed: -9\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace vanu::test
