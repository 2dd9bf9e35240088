/*
 * Grabs key combinations for the whole X11 desktop and reports their presses and releases to one
 * process-wide handler. add_global_shortcut_plugin must come first: it creates the single Plugin
 * holding the handler and the grabs. Each register_global_shortcut call turns the accelerator into
 * an X keycode and modifier mask, grabs it on the root window once per Caps Lock and Num Lock
 * state, and on the first success adds a GDK filter on the root window. filter_keys then matches
 * key events against the grabs, drops repeats and calls the handler through deliver. Built without
 * X11, registration always fails.
 */
#include "platform/desktop/global_shortcut.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#endif

#include <vector>

namespace vanu::platform {
namespace {

struct Grab {
    Accelerator shortcut;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    // True between a delivered press and its release; filter_keys uses it to drop auto-repeat
    // presses and to ignore releases it never saw pressed.
    bool held = false;
};

struct Plugin {
    ShortcutHandler handler;
    std::vector<Grab> grabs;
    bool filtering = false;
};

// Created once and never freed; null means the plug-in is not installed, and every entry point
// checks it.
Plugin* plugin = nullptr;

#ifdef GDK_WINDOWING_X11
// Only these bits count when matching an event, so Caps Lock, Num Lock and mouse-button bits in
// its state do not stop a match.
constexpr unsigned kChordMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(const Accelerator& shortcut) {
    unsigned mods = 0;
    if (shortcut.ctrl) mods |= ControlMask;
    if (shortcut.shift) mods |= ShiftMask;
    if (shortcut.alt) mods |= Mod1Mask;
    if (shortcut.super) mods |= Mod4Mask;
    return mods;
}

// The modifier bit Num Lock sets on this server (Mod2 on most).
unsigned num_lock_mask(Display* display) {
    unsigned mask = 0;
    KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return Mod2Mask;
    // Scans the eight modifier rows for the Num Lock keycode; with no Num Lock key the scan is
    // skipped and the Mod2 default is returned.
    for (int modifier = 0; modifier < 8 && num_lock; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

std::vector<unsigned> lock_variants(Display* display) {
    unsigned num = num_lock_mask(display);
    // X matches a grabbed modifier state exactly, so each shortcut takes four grabs: no lock, Caps
    // Lock, Num Lock, and both.
    return {0u, static_cast<unsigned>(LockMask), num, LockMask | num};
}

void deliver(const Grab& grab, ShortcutEvent::State state) {
    if (!plugin || !plugin->handler) return;
    plugin->handler(ShortcutEvent{grab.shortcut, shortcut_id(grab.shortcut), state});
}

GdkFilterReturn filter_keys(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (!plugin || (event->type != KeyPress && event->type != KeyRelease)) return GDK_FILTER_CONTINUE;
    for (Grab& grab : plugin->grabs) {
        if (event->xkey.keycode != grab.keycode) continue;
        if (event->type == KeyPress) {
            // Exact match on the chord bits: a Ctrl+K grab does not fire for Ctrl+Shift+K, nor the
            // other way round.
            if ((event->xkey.state & kChordMask) != grab.modifiers) continue;
            // The keyboard repeats a held key as further presses: one press is one press.
            if (grab.held) return GDK_FILTER_REMOVE;
            grab.held = true;
            deliver(grab, ShortcutEvent::State::Pressed);
            return GDK_FILTER_REMOVE;
        }
        // A release matches on keycode alone, since the modifiers may be let go first; only a grab
        // with a press outstanding claims it.
        if (!grab.held) continue;
        grab.held = false;
        deliver(grab, ShortcutEvent::State::Released);
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}
#endif

}  // namespace

Result<Accelerator> parse_shortcut(std::string_view text) { return parse_key_combination(text); }

std::string shortcut_id(const Accelerator& shortcut) { return gtk_accelerator_name(shortcut); }

Result<void> add_global_shortcut_plugin(ShortcutHandler handler) {
    if (plugin) return fail("the global-shortcut plug-in is already installed");
    plugin = new Plugin{std::move(handler), {}, false};
    return {};
}

Result<void> register_global_shortcut(const Accelerator& shortcut) {
    if (!plugin) return fail("the global-shortcut plug-in is not installed");
#ifdef GDK_WINDOWING_X11
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return fail("global shortcuts need an X11 display; this desktop session has none");
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    guint keyval = gdk_keyval_from_name(gtk_accelerator_name(Accelerator{shortcut.key}).c_str());
    // An unknown key name gives GDK_KEY_VoidSymbol, and a keysym missing from the current keymap
    // gives keycode 0; both end in the failure below.
    KeyCode keycode = keyval == GDK_KEY_VoidSymbol ? 0 : XKeysymToKeycode(display, keyval);
    if (keycode == 0) return fail("this keyboard has no key '" + shortcut.key + "'");
    unsigned modifiers = x_modifiers(shortcut);
    // Duplicates are compared by keycode and X modifiers, so "Ctrl+K" and "CmdOrCtrl+K" are the
    // same shortcut.
    for (const Grab& grab : plugin->grabs)
        if (grab.keycode == keycode && grab.modifiers == modifiers) return fail("the shortcut is already registered");

    Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
    std::vector<unsigned> variants = lock_variants(display);
    // The trap catches the error X sends when another client holds a grab; XSync makes such errors
    // arrive before the trap is popped.
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned variant : variants)
        XGrabKey(display, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
        // Another program holds the combination (in at least one lock state): let go of ours.
        gdk_x11_display_error_trap_push(gdk_display);
        // All four variants are released, including the ones that succeeded, so no partial grab
        // stays behind.
        for (unsigned variant : variants) XUngrabKey(display, keycode, modifiers | variant, root);
        XSync(display, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return fail("another application has already taken this key combination");
    }
    plugin->grabs.push_back(Grab{shortcut, keycode, modifiers, false});
    // The root-window filter is added once, on the first successful grab, and serves every later
    // grab.
    if (!plugin->filtering) {
        gdk_window_add_filter(gdk_get_default_root_window(), filter_keys, nullptr);
        plugin->filtering = true;
    }
    return {};
#else
    (void)shortcut;
    return fail("global shortcuts need an X11 display; this desktop session has none");
#endif
}

}  // namespace vanu::platform
