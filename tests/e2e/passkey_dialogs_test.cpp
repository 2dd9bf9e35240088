// The passkey dialogs on a real GTK window with a web view, answered with real key presses.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/passkey/desktop_host.h"
#include "main_loop.h"
#include "message_dialogs.h"
#include "platform/base/main_thread.h"

namespace vanu::passkey {
namespace {

using test::pump_for;
using test::pump_until;

// Presses keys as a user would (XTEST events to the focused window).
void press(const std::string& keys) {
    // Keys go to whichever window has focus, 30 ms apart. Only a failed spawn fails the assertion,
    // since the exit status is never asked for. As in any gtest helper, an ASSERT here ends only
    // this function, not the test.
    std::string command = "xdotool key --delay 30 " + keys;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr)) << command;
}

// Gives the message dialog that is open, or nullptr when there is none; the tests below depend on
// that nullptr.
GtkWidget* open_dialog() { return vanu::test::open_message_dialog(); }

// g_object_get hands back a new copy of the "text" property, which must be freed. An unset text
// gives an empty string.
std::string dialog_text(GtkWidget* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Pumps the main loop until a dialog exists and is the active window, so the key presses that
// follow reach it. Returns nullptr if pump_until gives up.
GtkWidget* focused_dialog() {
    return pump_until([] { return open_dialog() && gtk_window_is_active(GTK_WINDOW(open_dialog())); }) ? open_dialog()
                                                                                                       : nullptr;
}

class PasskeyDialogs : public testing::Test {
protected:
    // GTK is set up once for the whole suite, and the calling thread is marked as the main thread
    // before any host is made.
    static void SetUpTestSuite() {
        gtk_init(nullptr, nullptr);
        platform::mark_main_thread();
    }

    // Each test gets a fresh top-level window with a web view. Waiting for it to become active
    // matters: the tests check window_is_active and send real keys to whatever has focus.
    void SetUp() override {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Passkey test");
        gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
        web_view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
        ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }))
            << "the window never got focus";
        // The host and the view reference are made only after the window is shown and active.
        host_ = make_desktop_host("org.vanu.test.dialogs");
        view_ = view_ref(web_view_);
    }
    void TearDown() override {
        // A test that destroys the window itself sets window_ to nullptr, so this does not destroy
        // it a second time.
        if (window_) gtk_widget_destroy(window_);
        pump_for(std::chrono::milliseconds(50));  // the destroyed dialogs' last callbacks run before the next test
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    std::shared_ptr<PasskeyHost> host_;
    ViewRef view_;
};

// The confirmation must ignore a Return pressed at once and accept a later one. The waits add up
// to 150 plus 600 ms, so the second Return comes at least 750 ms after the dialog appeared.
TEST_F(PasskeyDialogs, ConfirmationIgnoresAnEarlyReturnThenAcceptsOne) {
    EXPECT_TRUE(host_->has_window(view_));
    EXPECT_TRUE(host_->window_is_active(view_));
    std::optional<PresenceAnswer> answer;
    auto dialog = host_->confirm_presence(view_, {"save a passkey for localhost", "Continue", "Cancel"},
                                          [&](PresenceAnswer a) { answer = a; });
    ASSERT_TRUE(dialog);
    GtkWidget* shown = focused_dialog();
    ASSERT_TRUE(shown);
    EXPECT_EQ(dialog_text(shown), "save a passkey for localhost");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shown)), GTK_WINDOW(window_));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(shown)));
    // While the dialog is up, the page's window is not the active one.
    EXPECT_FALSE(host_->window_is_active(view_));

    // A Return the user was already typing does not confirm.
    press("Return");
    pump_for(std::chrono::milliseconds(150));  // a fixed wait: no answer is to come
    EXPECT_FALSE(answer);

    pump_for(std::chrono::milliseconds(600));  // past the moment the button ignores keys
    press("Return");
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, PresenceAnswer::Confirmed);
    EXPECT_TRUE(pump_until([] { return open_dialog() == nullptr; }));
    dialog->end();  // closed already: nothing happens
    EXPECT_EQ(*answer, PresenceAnswer::Confirmed);
}

// A confirmation can close three ways. Escape answers Refused. end() answers Ended at once,
// checked without pumping the loop. Destroying the parent window answers Ended once the loop runs;
// after that the host has no window for the view and returns nullptr for a new confirmation.
TEST_F(PasskeyDialogs, ConfirmationClosesAsRefusedOrEnded) {
    std::optional<PresenceAnswer> answer;
    auto dialog = host_->confirm_presence(view_, {"sign in to localhost", "Continue", "Cancel"},
                                          [&](PresenceAnswer a) { answer = a; });
    ASSERT_TRUE(focused_dialog());
    press("Escape");
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, PresenceAnswer::Refused);

    // The page cancels: the dialog goes away at once.
    answer.reset();
    dialog = host_->confirm_presence(view_, {"sign in to localhost", "Continue", "Cancel"},
                                     [&](PresenceAnswer a) { answer = a; });
    ASSERT_TRUE(focused_dialog());
    dialog->end();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, PresenceAnswer::Ended);
    EXPECT_EQ(open_dialog(), nullptr);

    // The window goes away under the dialog.
    answer.reset();
    dialog = host_->confirm_presence(view_, {"sign in to localhost", "Continue", "Cancel"},
                                     [&](PresenceAnswer a) { answer = a; });
    ASSERT_TRUE(focused_dialog());
    gtk_widget_destroy(window_);
    window_ = nullptr;
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, PresenceAnswer::Ended);
    EXPECT_FALSE(host_->has_window(view_));
    EXPECT_EQ(host_->confirm_presence(view_, {"x", "y", "z"}, [](PresenceAnswer) {}), nullptr);
}

TEST_F(PasskeyDialogs, PickerAndNotice) {
    // The outer optional records that the callback ran. The inner one holds the chosen index, or
    // is empty when the picker was cancelled.
    std::optional<std::optional<std::size_t>> choice;
    auto picker = host_->show_picker(view_, {"Sign In to localhost", "Continue", "Cancel"}, {"bob", "alice"},
                                     [&](std::optional<std::size_t> c) { choice = c; });
    GtkWidget* shown = focused_dialog();
    ASSERT_TRUE(shown);
    EXPECT_EQ(dialog_text(shown), "Sign In to localhost");
    press("Escape");
    ASSERT_TRUE(pump_until([&] { return choice.has_value(); }));
    EXPECT_FALSE(*choice);

    choice.reset();
    picker = host_->show_picker(view_, {"Sign In to localhost", "Continue", "Cancel"}, {"bob", "alice"},
                                [&](std::optional<std::size_t> c) { choice = c; });
    shown = focused_dialog();
    ASSERT_TRUE(shown);
    GtkWidget* list = nullptr;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(shown));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    // Only the message area's direct children are searched, and the last combo box found wins.
    for (GList* at = children; at; at = at->next)
        if (GTK_IS_COMBO_BOX(at->data)) list = GTK_WIDGET(at->data);
    // Frees only the list; the widgets stay with their container.
    g_list_free(children);
    ASSERT_TRUE(list);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(list)), 0);  // the newest
    // Picks the second entry, "alice", so the callback should report index 1.
    gtk_combo_box_set_active(GTK_COMBO_BOX(list), 1);
    press("Return");
    ASSERT_TRUE(pump_until([&] { return choice.has_value(); }));
    ASSERT_TRUE(*choice);
    EXPECT_EQ(**choice, 1u);

    // A notice answers when its button is pressed; hiding the window makes it stale.
    bool closed = false;
    // parent_gone follows the parent window's visibility: hiding the window gives true, and
    // showing it again gives false.
    auto notice = host_->show_notice(view_, {"No Passkey for localhost", std::string("Sign in another way."), "OK"},
                                     [&] { closed = true; });
    shown = focused_dialog();
    ASSERT_TRUE(shown);
    EXPECT_EQ(dialog_text(shown), "No Passkey for localhost");
    EXPECT_FALSE(notice->parent_gone());
    gtk_widget_hide(window_);
    EXPECT_TRUE(notice->parent_gone());
    gtk_widget_show(window_);
    EXPECT_FALSE(notice->parent_gone());
    // Showing the window again can take focus from the notice, so the test waits for the dialog to
    // be active before pressing Return.
    ASSERT_TRUE(focused_dialog());
    press("Return");
    ASSERT_TRUE(pump_until([&] { return closed; }));
}

}  // namespace
}  // namespace vanu::passkey
