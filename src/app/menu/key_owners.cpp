/*
 * Decides whether a pressed key combination belongs to the page or to the menu. A fixed table
 * pairs each combination with the editor or script that acts on it. A press is the page's when it
 * matches a row whose owner the window options switch on. page_owns_keys walks page_keys in order
 * and asks owner_is_active about each match, so the table and the option check settle between them
 * whether the menu only shows a key or also binds it.
 */
#include "app/menu/key_owners.h"

#include <string>

namespace vanu {
namespace {

// Sets only the named modifiers; shift and alt default to off, so keys("z", true, true) is
// Ctrl+Shift+Z.
platform::Accelerator keys(std::string key, bool ctrl, bool shift = false, bool alt = false) {
    platform::Accelerator a;
    a.key = std::move(key);
    a.ctrl = ctrl;
    a.shift = shift;
    a.alt = alt;
    return a;
}

}  // namespace

const std::vector<PageKey>& page_keys() {
    using enum PageKeyOwner;
    // A function-local static, built once on the first call and shared by every later one. Ctrl+Z
    // and Ctrl+Shift+Z are separate rows, one for each set of modifiers.
    static const std::vector<PageKey> table = {
        // The web view's editor and the page's clipboard repairs.
        {keys("c", true), Editor},
        {keys("x", true), Editor},
        {keys("v", true), Editor},
        {keys("a", true), Editor},
        {keys("z", true), Editor},
        {keys("z", true, true), Editor},
        // The find panel.
        {keys("f", true), FindScript},
        {keys("g", true), FindScript},
        {keys("g", true, true), FindScript},
        // The main event script's shortcuts.
        {keys("[", true), MainEventScript},
        {keys("]", true), MainEventScript},
        {keys("-", true), MainEventScript},
        {keys("=", true), MainEventScript},
        {keys("0", true), MainEventScript},
        {keys("r", true), MainEventScript},
        {keys("Up", true), MainEventScript},
        {keys("Down", true), MainEventScript},
        {keys("w", true), MainEventScript},
        {keys("q", true), MainEventScript},
        {keys("l", true), MainEventScript},
        {keys("h", true, true), MainEventScript},
        {keys("Left", false, false, true), MainEventScript},
        {keys("Right", false, false, true), MainEventScript},
        {keys("F11", false), MainEventScript},
    };
    return table;
}

bool owner_is_active(PageKeyOwner owner, const PageKeyOptions& options) {
    switch (owner) {
        case PageKeyOwner::Editor: return true;
        case PageKeyOwner::FindScript: return options.enable_find;
        case PageKeyOwner::MainEventScript: return !options.disabled_web_shortcuts;
    }
    // Reached only for a value outside the enum's three cases, and such an owner acts on no keys.
    return false;
}

bool page_owns_keys(const platform::Accelerator& pressed, const PageKeyOptions& options) {
    // A match whose owner is switched off does not count. For example, Ctrl+F with enable_find
    // false returns false and is left to the menu.
    for (const PageKey& key : page_keys())
        if (key.keys == pressed && owner_is_active(key.owner, options)) return true;
    return false;
}

}  // namespace vanu
