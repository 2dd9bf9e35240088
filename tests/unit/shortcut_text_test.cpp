// Activation shortcut texts: the key code names shortcut texts use, and the bare reasons the
// program prints for a text it cannot read.
#include <gtest/gtest.h>

#include "platform/desktop/global_shortcut.h"

namespace {

using vanu::platform::Accelerator;
using vanu::platform::parse_shortcut;

// The expected values list the key and then the primary, shift, alt and super flags. "Key" and
// "Digit" prefixes are dropped, letter keys become lowercase, "super" matches whatever its case,
// and "Option" means Alt. shortcut_id writes Space as "space" but keeps "F12" and "Insert" as
// given.
TEST(ShortcutText, ReadsModifiersAndKeyNames) {
    struct Case {
        const char* text;
        Accelerator expected;
        const char* id;
    };
    const Case cases[] = {
        {"CmdOrCtrl+Shift+K", {"k", true, true, false, false}, "<Primary><Shift>k"},
        {"Alt+KeyM", {"m", false, false, true, false}, "<Alt>m"},
        {"CommandOrControl+Digit1", {"1", true, false, false, false}, "<Primary>1"},
        {"super+F12", {"F12", false, false, false, true}, "<Super>F12"},
        {"Option+Space", {"Space", false, false, true, false}, "<Alt>space"},
        {"Ctrl+Insert", {"Insert", true, false, false, false}, "<Primary>Insert"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.expected) << c.text;
        EXPECT_EQ(vanu::platform::shortcut_id(*parsed), c.id);
    }
}

// Errors carry only the reason, with no prefix. A modifier name in the key position is an unknown
// key, and "KeyAB" is refused whole.
TEST(ShortcutText, BareReasonsForTextsItCannotRead) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"Ctrl+Nope", "unknown key 'Nope'"},     {"Ctrl+", "no key"},
        {"Hyper+K", "unknown modifier 'Hyper'"}, {"Ctrl+Shift", "unknown key 'Shift'"},
        {"KeyAB", "unknown key 'KeyAB'"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

}  // namespace
