// What the passkey flow needs from the desktop: the requesting window, the dialogs, the wrapping
// key and the availability answer. The desktop provides the real one; tests provide their own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/language_kind.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vanu::passkey {

// The web view a request came from, held without keeping it alive.
class ViewIdentity {
public:
    virtual ~ViewIdentity() = default;
    // The view while it lives; null once it is gone. Main thread.
    virtual WebKitWebView* view() const = 0;
};
using ViewRef = std::shared_ptr<const ViewIdentity>;

// Both refer to the same living web view.
bool same_view(const ViewRef& a, const ViewRef& b);

// A dialog shown for a ceremony. Its completion runs once, on the main thread, never from inside
// the call that showed it.
class PasskeyDialog {
public:
    virtual ~PasskeyDialog() = default;
    // Closes it as a page's cancellation does: the completion runs (at once) with its negative
    // answer. Nothing happens once it has closed.
    virtual void end() = 0;
    // The window it belongs to is neither shown nor minimized (closed or hidden).
    virtual bool parent_gone() const = 0;
};

enum class PresenceAnswer {
    Confirmed,  // the user pressed the confirming button
    Refused,    // the user declined (a button, Escape, the window's close button)
    Ended,      // the page cancelled, or the window went away
};

struct PresenceTexts {
    std::string reason;
    std::string confirm_button;
    std::string cancel_button;
};

struct NoticeTexts {
    std::string message;
    std::optional<std::string> informative;
    std::string button;
};

struct PickerTexts {
    std::string title;
    std::string continue_button;
    std::string cancel_button;
};

struct WrappingKeyAnswer {
    bool ok = false;
    std::vector<std::uint8_t> key;  // empty when none is stored (and none was to be made)
    long error_code = 0;
};

class PasskeyHost {
public:
    virtual ~PasskeyHost() = default;

    // Whether passkeys can be made and used here; `done` runs later on the main thread.
    virtual void probe_availability(std::function<void(bool)> done) = 0;
    // The requesting view sits in a window; that window is the active window of the desktop.
    virtual bool has_window(const ViewRef& view) = 0;
    virtual bool window_is_active(const ViewRef& view) = 0;

    // Each gives null when it cannot be shown (the completion then never runs).
    virtual std::shared_ptr<PasskeyDialog> confirm_presence(const ViewRef& view, const PresenceTexts& texts,
                                                            std::function<void(PresenceAnswer)> done) = 0;
    virtual std::shared_ptr<PasskeyDialog> show_notice(const ViewRef& view, const NoticeTexts& texts,
                                                       std::function<void()> done) = 0;
    // `done` gets the chosen index, or none (the second button, Escape, ended).
    virtual std::shared_ptr<PasskeyDialog> show_picker(const ViewRef& view, const PickerTexts& texts,
                                                       const std::vector<std::string>& labels,
                                                       std::function<void(std::optional<std::size_t>)> done) = 0;

    // The key that seals passkey keys; blocking, called on worker threads only. With `create`, one
    // is made when none exists.
    virtual WrappingKeyAnswer wrapping_key(bool create) = 0;

    // Asked whenever texts are built.
    virtual LanguageKind language() = 0;
};

}  // namespace vanu::passkey
