/*
 * Implements the passkey flow's host on the desktop. It answers whether a web view has a window
 * and whether that window is active, and it shows the presence confirmation, the notice and the
 * picker as native dialogs. It also fetches the wrapping key named by the application and reports
 * the preferred language. Web views reach the host as DesktopView identities that hold the view
 * weakly. Every dialog comes back wrapped in a DesktopDialog, so the flow can end it or ask
 * whether its parent went away.
 */
#include "app/passkey/desktop_host.h"

#include <exception>
#include <memory>

#include "app/language/language.h"
#include "platform/base/main_thread.h"
#include "platform/desktop/secret_store.h"
#include "platform/window/passkey_dialogs.h"

namespace vanu::passkey {
namespace {

class DesktopView : public ViewIdentity {
public:
    explicit DesktopView(WebKitWebView* view) : weak_(view) {}
    // The weak reference is read at each use, so a platform call gets the view as it is now, not
    // as it was when the message arrived.
    WebKitWebView* view() const override { return weak_.get(); }

private:
    platform::WeakWebView weak_;
};

class DesktopDialog : public PasskeyDialog {
public:
    explicit DesktopDialog(std::shared_ptr<platform::PasskeyDialogWindow> window) : window_(std::move(window)) {}
    void end() override { window_->end(); }
    bool parent_gone() const override { return window_->parent_gone(); }

private:
    std::shared_ptr<platform::PasskeyDialogWindow> window_;
};

// A platform call that showed no window gives a null dialog rather than a wrapper around nothing,
// so the flow can tell that nothing was shown.
std::shared_ptr<PasskeyDialog> wrap(std::shared_ptr<platform::PasskeyDialogWindow> window) {
    if (!window) return nullptr;
    return std::make_shared<DesktopDialog>(std::move(window));
}

// A missing ViewRef becomes a null web view, which the platform calls below receive as is.
WebKitWebView* living(const ViewRef& view) { return view ? view->view() : nullptr; }

class DesktopHost : public PasskeyHost {
public:
    explicit DesktopHost(std::string application) : application_(std::move(application)) {}

    void probe_availability(std::function<void(bool)> done) override {
        // Asking the Secret Service blocks on D-Bus.
        auto answers = std::make_shared<bool>(false);
        // The answer sits in a shared bool so the background step and the main-thread completion
        // both reach it. It starts false.
        auto started = platform::run_in_background([answers] { *answers = platform::secret_service_answers(); },
                                                   [done, answers] { done(*answers); });
        // When no background thread is available, the answer is reported as unavailable. It still
        // comes from the main thread's queue, not from inside this call.
        if (!started) platform::post_to_main_thread([done] { done(false); });
    }

    bool has_window(const ViewRef& view) override { return platform::web_view_has_window(living(view)); }
    bool window_is_active(const ViewRef& view) override { return platform::web_view_window_is_active(living(view)); }

    std::shared_ptr<PasskeyDialog> confirm_presence(const ViewRef& view, const PresenceTexts& texts,
                                                    std::function<void(PresenceAnswer)> done) override {
        return wrap(platform::show_passkey_confirmation(living(view), texts.reason, texts.confirm_button,
                                                        texts.cancel_button,
                                                        [done = std::move(done)](platform::ConfirmationResult result) {
                                                            // Each platform result maps to one answer. Closed
                                                            // maps to Ended and is kept apart from an explicit
                                                            // decline, which is Refused.
                                                            switch (result) {
                                                                case platform::ConfirmationResult::Confirmed:
                                                                    return done(PresenceAnswer::Confirmed);
                                                                case platform::ConfirmationResult::Declined:
                                                                    return done(PresenceAnswer::Refused);
                                                                case platform::ConfirmationResult::Closed:
                                                                    return done(PresenceAnswer::Ended);
                                                            }
                                                        }));
    }

    std::shared_ptr<PasskeyDialog> show_notice(const ViewRef& view, const NoticeTexts& texts,
                                               std::function<void()> done) override {
        return wrap(platform::show_passkey_notice(living(view), texts.message, texts.informative, texts.button,
                                                  std::move(done)));
    }

    std::shared_ptr<PasskeyDialog> show_picker(const ViewRef& view, const PickerTexts& texts,
                                               const std::vector<std::string>& labels,
                                               std::function<void(std::optional<std::size_t>)> done) override {
        // done receives the chosen label's index, or nothing, exactly as the platform picker
        // reports it.
        return wrap(platform::show_passkey_picker(living(view), texts.title, labels, texts.continue_button,
                                                  texts.cancel_button, std::move(done)));
    }

    WrappingKeyAnswer wrapping_key(bool create) override {
        // create is passed through unchanged. The ok flag, the key bytes and the error code are
        // moved into the flow's own answer type.
        platform::WrappingKey key = platform::passkey_wrapping_key(application_, create);
        return WrappingKeyAnswer{key.ok, std::move(key.key), key.error_code};
    }

    LanguageKind language() override { return preferred_language_kind(); }

private:
    std::string application_;
};

}  // namespace

ViewRef view_ref(WebKitWebView* view) { return std::make_shared<DesktopView>(view); }

std::shared_ptr<PasskeyHost> make_desktop_host(std::string application) {
    return std::make_shared<DesktopHost>(std::move(application));
}

}  // namespace vanu::passkey
