// HTTP sign-in and untrusted certificates in the real program, against a loopback server that asks
// for Basic credentials and a loopback HTTPS server with a self-signed certificate made here.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>

#include "app/window/auth.h"
#include "desktop_windows_support.h"
#include "http_server.h"
#include "main_loop.h"
#include "message_dialogs.h"
#include "platform/application/application.h"

namespace {

using namespace desktop_test;
using vanu::test::HttpRequest;
using vanu::test::HttpResponse;
using vanu::test::HttpServer;
using vanu::test::TempDir;
using vanu::test::test_config;

// A page behind HTTP Basic sign-in (user "u", password "p"); `realm` as the server names it.
void serve_private(HttpServer& server, const std::string& path, const std::string& realm) {
    server.route(path, [realm](const HttpRequest& request) {
        HttpResponse response;
        const std::string expected = "Basic dTpw";  // u:p
        if (request.header("authorization") == expected) {
            response.body =
                "<!doctype html><title>Private</title><script>fetch('/signed-in?history=' + history.length +"
                "'&label=' + (window.__VANU_INTERNALS__ ? window.__VANU_INTERNALS__.label : ''))</script>";
            return response;
        }
        response.status = 401;
        response.headers.emplace_back("WWW-Authenticate", realm.empty() ? "Basic" : "Basic realm=\"" + realm + "\"");
        response.body = "<!doctype html><title>Denied</title><script>fetch('/shown-401')</script>";
        return response;
    });
}

class SignIn : public testing::Test {
protected:
    void start(const std::string& url, const nlohmann::json& window = nlohmann::json::object(),
               const nlohmann::json& top = {{"basic_auth", true}}) {
        app_.emplace(test_config(url, window, top));
        app_->start();
    }

    // The sign-in dialog, known by its title, once it comes up.
    std::string wait_dialog(const std::string& title) {
        std::string found;
        wait_until(
            [&] {
                for (const std::string& id : app_->visible_windows())
                    if (window_name(id) == title) found = id;
                return !found.empty();
            },
            20s);
        return found;
    }

    HttpServer server_;
    std::optional<AppProcess> app_;
};

TEST_F(SignIn, WrongThenRightPassword) {
    serve_private(server_, "/", "Zone");
    start(server_.url("/"));
    std::string dialog = wait_dialog("Sign In to 127.0.0.1");
    ASSERT_FALSE(dialog.empty()) << app_->stderr_text();
    EXPECT_EQ(server_.count("/signed-in"), 0u);
    ASSERT_TRUE(press_in(dialog, {"type u", "key Tab", "type wrong", "key Return"}));

    std::string again = wait_dialog("Couldn't Sign In to 127.0.0.1");
    ASSERT_FALSE(again.empty()) << "no second dialog after a refused password\n" << app_->stderr_text();
    ASSERT_TRUE(press_in(again, {"type u", "key Tab", "type p", "key Return"}));
    ASSERT_TRUE(server_.wait_for("/signed-in")) << "the right password loads the page";
    EXPECT_EQ(server_.requests_for("/signed-in").front().param("history"), "1") << "no blank page to go back to";
    EXPECT_EQ(server_.requests_for("/signed-in").front().param("label"), "vanu") << "the page has its native bridge";
    EXPECT_TRUE(wait_until([&] { return app_->visible_windows().size() == 1; }, 10s));
    EXPECT_EQ(server_.count("/shown-401"), 0u) << "the engine never showed the refusal itself";
}

TEST_F(SignIn, CancelEndsTheChallenge) {
    serve_private(server_, "/", "Zone");
    start(server_.url("/"));
    std::string dialog = wait_dialog("Sign In to 127.0.0.1");
    ASSERT_FALSE(dialog.empty()) << app_->stderr_text();
    ASSERT_TRUE(press_in(dialog, {"key Escape"}));
    ASSERT_TRUE(wait_until([&] { return !is_visible(*app_, dialog); }, 10s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server_.count("/"), 1u) << "no second attempt";
    EXPECT_EQ(server_.count("/shown-401"), 0u) << "a cancelled challenge shows no page";
    EXPECT_LE(app_->visible_windows().size(), 1u) << "no other dialog";
}

// The sign-in is the program's: while it is open no other window takes input, and after it they do.
TEST_F(SignIn, TheSignInHoldsEveryWindow) {
    serve_private(server_, "/private", "Zone");
    server_.page("/",
                 "<!doctype html><title>Start</title><script>const engineOpen = window.open.bind(window);"
                 "addEventListener('load', () => setTimeout(() => engineOpen('/popup', 'p', 'width=420,height=300'),"
                 " 300));</script>");
    server_.page("/popup",
                 "<!doctype html><title>Popup</title><body style='height:100vh'><script>"
                 "addEventListener('keydown', e => fetch('/popup-key?k=' + e.key));"
                 "addEventListener('load', () => { fetch('/popup-loaded'); opener.location = '/private'; });"
                 "</script></body>");
    start(server_.url("/"));
    ASSERT_TRUE(server_.wait_for("/popup-loaded")) << app_->stderr_text();
    std::string dialog = wait_dialog("Sign In to 127.0.0.1");
    ASSERT_FALSE(dialog.empty()) << app_->stderr_text();
    std::string popup;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const std::string& id : app_->visible_windows())
                if (window_name(id) == "Popup") popup = id;
            return !popup.empty();
        },
        10s));

    run_command("xdotool windowactivate --sync " + popup + " 2>/dev/null; xdotool type q");
    std::this_thread::sleep_for(1s);  // nothing is to arrive
    EXPECT_EQ(server_.count("/popup-key"), 0u) << "another window took a key while the sign-in was open";

    ASSERT_TRUE(press_in(dialog, {"type u", "key Tab", "type p", "key Return"}));
    ASSERT_TRUE(server_.wait_for("/signed-in"));
    ASSERT_TRUE(press_in(popup, {"type q"}));
    EXPECT_TRUE(server_.wait_for("/popup-key")) << "the popup takes keys again once the sign-in is answered";
}

// Challenges the sign-in is not for go on without credentials: no dialog of any kind, the
// server's refusal is the page. Another host's, and the start host's when only certificate errors
// are to be ignored.
TEST_F(SignIn, OtherChallengesGetNoDialog) {
    struct Case {
        const char* name;
        bool other_host;
        nlohmann::json window;
        nlohmann::json top;
    };
    const Case cases[] = {
        {"another host", true, nlohmann::json::object(), {{"basic_auth", true}}},
        {"only ignore_certificate_errors", false, {{"ignore_certificate_errors", true}}, nlohmann::json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer start_host, other("127.0.0.2");
        HttpServer& asking = c.other_host ? other : start_host;
        // A sign-in address: another site's page shows in the app window only as part of a sign-in.
        serve_private(asking, "/login", "Zone");
        start_host.page("/",
                        "<!doctype html><title>Start</title><script>"
                        "addEventListener('load', () => setTimeout(() => location.href = '" +
                            asking.url("/login?client_id=app") + "', 300));</script>");
        app_.emplace(test_config(start_host.url("/"), c.window, c.top));
        app_->start();
        ASSERT_TRUE(asking.wait_for("/shown-401")) << app_->stderr_text();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(app_->visible_windows().size(), 1u) << "only the main window";
        EXPECT_EQ(asking.count("/login"), 1u);
        app_->kill_now();
    }
}

// The dialog's texts, as the real engine's challenges bring them: first, after a refused password,
// and for a server that names no realm.
TEST(SignInTexts, FirstRetryAndRealmless) {
    HttpServer server, plain;
    serve_private(server, "/zone", "Zone");
    // Another port: a protection space the session has no credentials for yet.
    serve_private(plain, "/plain", "");
    vanu::platform::ApplicationIdentity identity;
    identity.product_name = "Sign-in Test";
    identity.identifier = "app.vanu.signintest";
    auto app = vanu::platform::ApplicationBuilder().build(identity);
    ASSERT_TRUE(app.ok()) << app.error();
    vanu::platform::WindowOptions options;
    options.label = "vanu";
    // No first address, as the program opens a window whose address waits for the sign-in
    // handling: a load of its own would race the one the handling starts.
    options.page_config_json = "{}";
    options.visible = true;
    auto window = (*app)->open_window(options);
    ASSERT_TRUE(window.ok()) << window.error();
    vanu::auth::install_default_handling(**window);
    vanu::auth::defer_auth_until_ready("vanu", "127.0.0.1", server.url("/zone"), true, false);

    auto open_dialog = vanu::test::open_message_dialog;
    auto texts = [](GtkWidget* dialog) {
        g_autofree char* text = nullptr;
        g_autofree char* secondary = nullptr;
        g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
        return std::pair<std::string, std::string>(text ? text : "", secondary ? secondary : "");
    };
    // Fills the two fields and answers.
    auto answer = [](GtkWidget* dialog, const char* user, const char* password, int response) {
        std::vector<GtkWidget*> entries;
        std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
            if (GTK_IS_ENTRY(w)) entries.push_back(w);
            if (GTK_IS_CONTAINER(w)) {
                GList* children = gtk_container_get_children(GTK_CONTAINER(w));
                for (GList* at = children; at; at = at->next) walk(GTK_WIDGET(at->data));
                g_list_free(children);
            }
        };
        walk(dialog);
        ASSERT_EQ(entries.size(), 2u);
        // The password field is the one that hides what is typed.
        if (!gtk_entry_get_visibility(GTK_ENTRY(entries[0]))) std::swap(entries[0], entries[1]);
        EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(entries[0])));
        EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(entries[1]))) << "the password is not shown";
        gtk_entry_set_text(GTK_ENTRY(entries[0]), user);
        gtk_entry_set_text(GTK_ENTRY(entries[1]), password);
        gtk_dialog_response(GTK_DIALOG(dialog), response);
    };

    ASSERT_TRUE(vanu::test::pump_until([&] { return open_dialog() != nullptr; }, 30s))
        << "challenges asked: " << server.count("/zone");
    EXPECT_EQ(texts(open_dialog()), (std::pair<std::string, std::string>{"Sign In to 127.0.0.1",
                                                                         "Enter the username and password for Zone."}));
    answer(open_dialog(), "u", "wrong", 1000);
    ASSERT_TRUE(vanu::test::pump_until([&] { return open_dialog() != nullptr; }, 20s));
    EXPECT_EQ(texts(open_dialog()),
              (std::pair<std::string, std::string>{"Couldn't Sign In to 127.0.0.1",
                                                   "The username or password was incorrect. Try again."}));
    answer(open_dialog(), "u", "p", 1000);
    ASSERT_TRUE(vanu::test::pump_until([&] { return server.count("/signed-in") > 0; }, 20s));

    (*window)->navigate(plain.url("/plain"));
    ASSERT_TRUE(vanu::test::pump_until([&] { return open_dialog() != nullptr; }, 20s));
    EXPECT_EQ(texts(open_dialog()).second, "Enter the username and password for this server.");
    answer(open_dialog(), "", "", GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(vanu::test::pump_until([&] { return open_dialog() == nullptr; }));
}

// A self-signed certificate for 127.0.0.1 and localhost, made for the test.
class ServerTrust : public testing::Test {
protected:
    void SetUp() override {
        std::string cert = folder_.path() + "/cert.pem", key = folder_.path() + "/key.pem";
        run_command(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
            key + " -out " + cert + " 2>/dev/null");
        ASSERT_TRUE(vanu::test::file_exists(cert)) << "openssl made no certificate";
        server_.emplace("127.0.0.1", vanu::test::TlsIdentity{cert, key});
        for (const char* path : {"/", "/other"})
            server_->page(path, std::string("<!doctype html><title>Secure</title><script>fetch('/shown?p=") + path +
                                    "')</script>");
    }

    TempDir folder_;
    std::optional<HttpServer> server_;
};

TEST_F(ServerTrust, AcceptedForTheStartHostOnly) {
    struct Case {
        const char* name;
        nlohmann::json window;
        nlohmann::json top;
        std::string start;                // "" = the server's own address
        std::optional<std::string> last;  // a restored last address
        bool loads;
    };
    const std::string port = std::to_string(server_->port());
    const Case cases[] = {
        {"start host accepted",
         {{"ignore_certificate_errors", true}},
         nlohmann::json::object(),
         "",
         std::nullopt,
         true},
        // Incognito runs on a context of its own; the certificate is taken there once, not in a loop.
        {"incognito",
         {{"ignore_certificate_errors", true}, {"incognito", true}},
         nlohmann::json::object(),
         "",
         std::nullopt,
         true},
        {"flag off", nlohmann::json::object(), nlohmann::json::object(), "", std::nullopt, false},
        {"only basic_auth", nlohmann::json::object(), {{"basic_auth", true}}, "", std::nullopt, false},
        // The restored page is another host's: its certificate is not the configured site's.
        {"restored address of another host",
         {{"ignore_certificate_errors", true}, {"restore_last_url", true}},
         nlohmann::json::object(),
         "",
         "https://localhost:" + port + "/other",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = server_->count("/shown");
        AppProcess app(test_config(c.start.empty() ? server_->url("/") : c.start, c.window, c.top));
        if (c.last) {
            std::filesystem::create_directories(app.data_dir());
            vanu::test::write_file(app.data_dir() + "/last-url.txt", *c.last);
        }
        app.start();
        if (c.loads) {
            EXPECT_TRUE(server_->wait_for("/shown", before + 1)) << app.stderr_text();
        } else {
            ASSERT_TRUE(app.wait_visible(10s));
            std::this_thread::sleep_for(2s);
            EXPECT_EQ(server_->count("/shown"), before) << "the certificate was accepted";
        }
        app.kill_now();
    }
}

// Accepted for the start host, the certificate still is not for another host the page goes to.
TEST_F(ServerTrust, AnotherHostOfTheSameServerStillFails) {
    const std::string other = "https://localhost:" + std::to_string(server_->port()) + "/other";
    server_->page("/",
                  "<!doctype html><title>Secure</title><script>fetch('/shown?p=/');"
                  "addEventListener('load', () => setTimeout(() => location.href = '" +
                      other + "', 300));</script>");
    AppProcess app(test_config(server_->url("/"), {{"ignore_certificate_errors", true}}));
    app.start();
    ASSERT_TRUE(server_->wait_for("/shown")) << app.stderr_text();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(server_->count("/other"), 0u) << "localhost's certificate was accepted too";
}

}  // namespace
