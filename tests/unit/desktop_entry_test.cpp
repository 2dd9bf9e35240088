// The Exec line of the login item: a launcher that reads it back must get the executable's path
// exactly, whatever characters the path holds.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "app/login/login_item.h"
#include "util/desktop_entry.h"

namespace {

// Reads the Exec value as a launcher does: the key-file string escaping, then the quoting, then
// the field codes ("%%" is a literal "%").
std::string read_back_exec(const std::string& entry) {
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(file);
    if (!exec) return "<no Exec>";
    gint argc = 0;
    gchar** argv = nullptr;
    bool parsed = g_shell_parse_argv(exec, &argc, &argv, nullptr);
    g_free(exec);
    if (!parsed || argc != 1) {
        g_strfreev(argv);
        return "<not one argument>";
    }
    std::string out;
    for (const char* c = argv[0]; *c; ++c) {
        out += *c;
        if (*c == '%' && c[1] == '%') ++c;
    }
    g_strfreev(argv);
    return out;
}

TEST(LoginItemText, ExactTextForAPlainPath) {
    auto text = vanu::login_item_text("Quor", "/opt/quor/vanu-quor");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "[Desktop Entry]\nType=Application\nName=Quor\nExec=/opt/quor/vanu-quor\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST(LoginItemText, PathsComeBackExactly) {
    for (const char* path : {"/opt/my apps/vanu", "/opt/a\"b'c/vanu", "/home/u/$HOME/`x`/vanu", "/opt/100%/%f/vanu",
                             "/opt/back\\slash/vanu", "/opt/semi;colon&amp(x)*?#~|<>/vanu", "/opt/ünïcödé/vanu"}) {
        auto text = vanu::login_item_text("Quor", path);
        ASSERT_TRUE(text) << path;
        EXPECT_EQ(read_back_exec(*text), path) << *text;
    }
}

TEST(LoginItemText, ControlCharactersAreRefused) {
    for (const char* path : {"/opt/a\nX-Evil=1/vanu", "/opt/a\rb", "/opt/tab\there", "/opt/del\x7f"}) {
        auto text = vanu::login_item_text("Quor", path);
        ASSERT_FALSE(text) << path;
        EXPECT_EQ(text.error(), "the executable path holds a control character");
    }
}

TEST(LoginItemText, ProductNameCannotAddKeys) {
    auto text = vanu::login_item_text("Quor\nHidden=true", "/opt/vanu");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\nHidden=true"), std::string::npos);
}

}  // namespace
