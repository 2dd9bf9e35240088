// The application menu as data: its submenus and items in order, the keys each item shows, which
// keys the menu binds and which it leaves to the page, and the accelerator syntax.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/menu/app_menu.h"
#include "platform/window/menu.h"

namespace {

using vanu::platform::AcceleratorUse;
using vanu::platform::Menu;
using vanu::platform::MenuItem;
using vanu::platform::PredefinedItem;

// One line per item: "Submenu | id-or-kind | label | keys | flags".
std::string describe(const MenuItem& item) {
    // A separator renders as "---" and nothing else. A predefined item renders as its label in
    // parentheses, a custom item as its id and quoted label. Then come the GTK accelerator name,
    // "bound" when the menu binds the key or "shown" when it only displays it, and "disabled"
    // last. For example, the predefined Quit with Ctrl+Q not bound gives "(Quit) <Primary>q
    // shown".
    std::string line;
    if (item.predefined) {
        if (*item.predefined == PredefinedItem::Separator) return "---";
        line = "(" + item.label + ")";
    } else {
        line = item.id + " \"" + item.label + "\"";
    }
    if (item.accelerator) {
        line += " " + vanu::platform::gtk_accelerator_name(*item.accelerator);
        line += item.accelerator_use == AcceleratorUse::Bound ? " bound" : " shown";
    }
    if (!item.enabled) line += " disabled";
    return line;
}

// Each submenu title goes in brackets, followed by its items indented two spaces, so a whole menu
// compares with EXPECT_EQ and a failure prints the differing lines.
std::vector<std::string> describe(const Menu& menu) {
    std::vector<std::string> lines;
    for (const auto& submenu : menu.submenus) {
        lines.push_back("[" + submenu.title + "]" + (submenu.enabled ? "" : " disabled"));
        for (const MenuItem& item : submenu.items) lines.push_back("  " + describe(item));
    }
    return lines;
}

// On an error the expectation fails with its message and an empty Menu comes back, so the calling
// test fails on its own comparison rather than dereferencing an error.
Menu make(bool multi_window, bool find, const std::vector<vanu::MenuExtension>& extensions = {},
          bool disabled_web_shortcuts = false) {
    auto menu = vanu::make_app_menu(multi_window, vanu::PageKeyOptions{find, disabled_web_shortcuts}, extensions);
    EXPECT_TRUE(menu) << (menu ? "" : menu.error());
    return menu ? *menu : Menu{};
}

TEST(AppMenu, FullMenuInItsFinalOrder) {
    const std::vector<std::string> expected = {
        "[Vanu]",
        "  (Vanu)",
        "  ---",
        "  (Services)",
        "  ---",
        "  (Hide)",
        "  (Hide Others)",
        "  (Show All)",
        "  ---",
        "  (Quit) <Primary>q shown",
        "[File]",
        "  new_window \"New Window\" <Primary>n bound",
        "  ---",
        "  (Close Window) <Primary>w shown",
        "  ---",
        "  clear_cache_restart \"Clear Cache & Restart\" <Primary><Shift>BackSpace bound",
        "[Edit]",
        "  (Undo) <Primary>z shown",
        "  (Redo) <Primary><Shift>z shown",
        "  ---",
        "  (Cut) <Primary>x shown",
        "  (Copy) <Primary>c shown",
        "  (Paste) <Primary>v shown",
        "  paste_and_match_style \"Paste and Match Style\" <Primary><Shift><Alt>v bound",
        "  (Select All) <Primary>a shown",
        "  ---",
        "  find \"Find\" <Primary>f shown",
        "  find_next \"Find Next\" <Primary>g shown",
        "  find_previous \"Find Previous\" <Primary><Shift>g shown",
        "  ---",
        "  copy_url \"Copy URL\" <Primary>l shown",
        "[View]",
        "  reload \"Reload\" <Primary>r shown",
        "  ---",
        "  zoom_in \"Zoom In\" <Primary>equal shown",
        "  zoom_out \"Zoom Out\" <Primary>minus shown",
        "  zoom_reset \"Actual Size\" <Primary>0 shown",
        "  ---",
        "  (Toggle Full Screen) F11 shown",
        "  ---",
        "  toggle_devtools \"Toggle Developer Tools\" <Primary><Alt>i bound disabled",
        "[Navigation]",
        "  go_back \"Back\" <Primary>bracketleft shown",
        "  go_forward \"Forward\" <Primary>bracketright shown",
        "  go_home \"Go Home\" <Primary><Shift>h shown",
        "[Window]",
        "  (Minimize)",
        "  (Maximize)",
        "  ---",
        "  always_on_top \"Toggle Always on Top\"",
        "  ---",
        "  (Close Window) <Primary>w shown",
        "[Help]",
        "  open_project_page \"Vanu Website\"",
    };
    // With several windows and the find panel both on, every conditional item is present. Close
    // Window appears in both File and Window, and Toggle Developer Tools is bound yet disabled.
    EXPECT_EQ(describe(make(true, true)), expected);
}

TEST(AppMenu, ConditionalItems) {
    auto lines = describe(make(false, false));
    // Gives the index of a line, or lines.size() when it is absent, which is how the New Window
    // check below asserts absence.
    auto at = [&](const std::string& line) {
        return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    };
    // File starts with Close Window.
    EXPECT_EQ(lines[at("[File]") + 1], "  (Close Window) <Primary>w shown");
    EXPECT_EQ(at("  new_window \"New Window\" <Primary>n bound"), lines.size());
    // Edit goes from the separator after Select All straight to Copy URL.
    EXPECT_EQ(lines[at("  (Select All) <Primary>a shown") + 1], "  ---");
    EXPECT_EQ(lines[at("  (Select All) <Primary>a shown") + 2], "  copy_url \"Copy URL\" <Primary>l shown");
    // No line may contain "find", which covers the ids find, find_next and find_previous at once.
    for (const std::string& line : lines) EXPECT_EQ(line.find("find"), std::string::npos) << line;
}

// With the page's shortcuts switched off their keys have no owner but the menu, which binds them;
// the editor's keys and the find panel's stay with the page.
TEST(AppMenu, DisabledWebShortcutsHandTheirKeysToTheMenu) {
    auto lines = describe(make(true, true, {}, true));
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    // Quit and Close Window move to bound as well, so predefined items follow the same rule as
    // custom ones.
    for (const char* line : {
             "  (Quit) <Primary>q bound",
             "  (Close Window) <Primary>w bound",
             "  copy_url \"Copy URL\" <Primary>l bound",
             "  reload \"Reload\" <Primary>r bound",
             "  zoom_in \"Zoom In\" <Primary>equal bound",
             "  zoom_out \"Zoom Out\" <Primary>minus bound",
             "  zoom_reset \"Actual Size\" <Primary>0 bound",
             "  (Toggle Full Screen) F11 bound",
             "  go_back \"Back\" <Primary>bracketleft bound",
             "  go_forward \"Forward\" <Primary>bracketright bound",
             "  go_home \"Go Home\" <Primary><Shift>h bound",
             "  (Copy) <Primary>c shown",
             "  (Undo) <Primary>z shown",
             "  find \"Find\" <Primary>f shown",
             "  find_previous \"Find Previous\" <Primary><Shift>g shown",
         })
        EXPECT_TRUE(has(line)) << line;

    // Without the find panel nothing handles its keys in the page.
    using vanu::page_owns_keys;
    // page_owns_keys takes the same options as make, {find, disabled_web_shortcuts}. Ctrl+F
    // belongs to the page exactly when the find panel is on, whatever the second flag. Ctrl+V
    // stays with the page even with shortcuts off, and Ctrl+N with both off is not the page's.
    auto ctrl_f = *vanu::platform::parse_accelerator("Ctrl+F");
    EXPECT_TRUE(page_owns_keys(ctrl_f, {true, false}));
    EXPECT_TRUE(page_owns_keys(ctrl_f, {true, true}));
    EXPECT_FALSE(page_owns_keys(ctrl_f, {false, false}));
    auto ctrl_v = *vanu::platform::parse_accelerator("Ctrl+V");
    EXPECT_TRUE(page_owns_keys(ctrl_v, {false, true}));
    EXPECT_FALSE(page_owns_keys(*vanu::platform::parse_accelerator("Ctrl+N"), {false, false}));
}

TEST(AppMenu, ExtensionsSubmenuListsOnlyExtensionsWithAPage) {
    // With the third field false for both extensions no Extensions submenu is added, and the seven
    // fixed submenus remain.
    EXPECT_EQ(make(false, false, {{"a", "Alpha", false}, {"b", "Beta", false}}).submenus.size(), 7u)
        << "no page: no Extensions submenu";
    auto menu = make(false, false, {{"a", "Alpha", false}, {"b", "Beta", true}});
    // One extension with the third field true adds an eighth submenu at index 5, between
    // Navigation and Window. It holds only that extension, with the id "extension_settings:" plus
    // its id and its label.
    ASSERT_EQ(menu.submenus.size(), 8u);
    EXPECT_EQ(menu.submenus[5].title, "Extensions");
    ASSERT_EQ(menu.submenus[5].items.size(), 1u);
    EXPECT_EQ(menu.submenus[5].items[0].id, "extension_settings:b");
    EXPECT_EQ(menu.submenus[5].items[0].label, "Beta");
    EXPECT_EQ(menu.submenus[6].title, "Window");
    EXPECT_EQ(menu.submenus[7].title, "Help");
}

TEST(AppMenu, RefusesTwoItemsWithOneId) {
    auto submenu = vanu::platform::new_submenu("Mine", true);
    ASSERT_TRUE(submenu);
    // menu_append accepts the duplicate id. The clash is reported only when set_app_menu installs
    // the whole menu, and the error text names the id.
    ASSERT_TRUE(
        vanu::platform::menu_append(*submenu, *vanu::platform::new_menu_item("same", "One", true, std::nullopt)));
    ASSERT_TRUE(
        vanu::platform::menu_append(*submenu, *vanu::platform::new_menu_item("same", "Two", true, std::nullopt)));
    auto installed = vanu::platform::set_app_menu(Menu{{*submenu}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "two menu items share the id 'same'");
    // An accelerator with an unknown modifier makes new_menu_item itself fail, before any menu is
    // installed.
    EXPECT_FALSE(vanu::platform::new_menu_item("bad", "Bad", true, "CmdOrCtrl+Hyper+X"));
}

TEST(Accelerators, TextFormToGtk) {
    struct Case {
        const char* text;
        const char* gtk;
    };
    // CmdOrCtrl and command map to <Primary> and Option to <Alt>, and modifier names are read in
    // any case. Letters are lowercased and punctuation becomes key names such as equal and
    // bracketleft, while "Backspace" becomes "BackSpace".
    const Case cases[] = {
        {"CmdOrCtrl+N", "<Primary>n"},
        {"CmdOrCtrl+Shift+Backspace", "<Primary><Shift>BackSpace"},
        {"CmdOrCtrl+Shift+Option+V", "<Primary><Shift><Alt>v"},
        {"CmdOrCtrl+=", "<Primary>equal"},
        {"CmdOrCtrl+-", "<Primary>minus"},
        {"CmdOrCtrl+0", "<Primary>0"},
        {"CmdOrCtrl+[", "<Primary>bracketleft"},
        {"CmdOrCtrl+]", "<Primary>bracketright"},
        {"CmdOrCtrl+Option+I", "<Primary><Alt>i"},
        {"command+shift+g", "<Primary><Shift>g"},
        {"Alt+Left", "<Alt>Left"},
        {"Ctrl+Plus", "<Primary>plus"},
        {"F11", "F11"},
        {"Super+F24", "<Super>F24"},
    };
    for (const Case& c : cases) {
        auto parsed = vanu::platform::parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(vanu::platform::gtk_accelerator_name(*parsed), c.gtk) << c.text;
    }
    // The refused inputs are an empty text, a "+" with nothing on one side, an unknown modifier or
    // key name, a non-ASCII key, and function keys outside F1 to F24.
    for (const char* bad : {"", "CmdOrCtrl+", "+N", "Hyper+N", "CmdOrCtrl+Ü", "F25", "F0", "CmdOrCtrl+Nope"}) {
        auto parsed = vanu::platform::parse_accelerator(bad);
        EXPECT_FALSE(parsed) << bad;
        if (!parsed) {
            // rfind at position 0 is a prefix test: the message must start with "invalid
            // accelerator '<text>'" and may add a reason after it.
            EXPECT_EQ(parsed.error().rfind("invalid accelerator '" + std::string(bad) + "'", 0), 0u) << parsed.error();
        }
    }
}

}  // namespace
