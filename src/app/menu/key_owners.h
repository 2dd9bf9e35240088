// Who acts on a key press in a window: the page scripts (and the web view's editor) for the keys
// in this table, under the options that switch them on, and the application menu for the rest.
// Each key has exactly one owner, so one press never acts twice and no key goes dead.
#pragma once

#include <vector>

#include "platform/desktop/menu_accelerator.h"

namespace vanu {

// The options of the first window configuration that decide which page scripts handle keys.
struct PageKeyOptions {
    bool enable_find = false;             // the find script is injected
    bool disabled_web_shortcuts = false;  // the main event script's shortcuts are switched off
};

enum class PageKeyOwner {
    Editor,           // the web view's own editing keys and the page's clipboard repairs: always
    FindScript,       // the find panel's keys: only with enable_find
    MainEventScript,  // the browser-style shortcuts: unless disabled_web_shortcuts
};

struct PageKey {
    platform::Accelerator keys;
    PageKeyOwner owner;
};

// Every key a page script or the editor may act on, with its owner.
const std::vector<PageKey>& page_keys();

// Whether that owner handles its keys under these options.
bool owner_is_active(PageKeyOwner owner, const PageKeyOptions& options);

// True when a page script (or the editor) acts on these keys under these options: the menu then
// only shows them. Otherwise the menu binds them, dispatched after the page has had the key.
bool page_owns_keys(const platform::Accelerator& keys, const PageKeyOptions& options);

}  // namespace vanu
