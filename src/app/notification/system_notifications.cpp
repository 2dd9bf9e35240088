/*
 * Keeps one shared State: the ready flag, the dedupe, the sender under a mutex, and the
 * main-thread connection to the notification server with its click routing. setup() asks the bus
 * without blocking. Only when a server answers and connect succeeds does it install the center and
 * then publish ready. send_notification takes one of two paths. When ready, it dedupes, posts
 * delivery to the main loop and answers at once. Otherwise it builds a one-off notification, first
 * fetching the page's icon on a worker within a time limit when one is given, and answers once the
 * server reports.
 */
#include "app/notification/system_notifications.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "app/notification/notification_icon.h"
#include "app/notification/notification_id.h"
#include "platform/base/main_thread.h"

namespace vanu::notification {
namespace {

// A page's icon server that does not answer holds its notification back no longer than this.
constexpr std::chrono::seconds icon_fetch_limit{5};

}  // namespace

// Posted tasks hold this by shared_ptr, so it outlives the call that posted them. The bus and
// click callbacks hold only a weak_ptr and do nothing once it is gone.
struct NotificationSystem::State {
    explicit State(Dedupe::Now now) : dedupe(std::move(now)) {}

    // Set only on the main thread, after center and windows are in place. It is read from any
    // thread and never reset here.
    std::atomic<bool> ready{false};
    Dedupe dedupe;

    // setup() may replace the sender while send_notification, on another thread, copies it for a
    // one-off notification.
    std::mutex sender_mutex;
    platform::NotificationSender sender;

    // Main thread only.
    std::unique_ptr<platform::NotificationCenter> center;
    std::shared_ptr<NotificationWindowOps> windows;

    platform::NotificationSender current_sender() {
        std::lock_guard lock(sender_mutex);
        return sender;
    }
};

NotificationSystem::NotificationSystem(Dedupe::Now now) : state_(std::make_shared<State>(std::move(now))) {}

NotificationSystem::~NotificationSystem() = default;

void NotificationSystem::setup(platform::NotificationSender sender, std::shared_ptr<NotificationWindowOps> windows,
                               std::function<void(bool)> done) {
    {
        std::lock_guard lock(state_->sender_mutex);
        state_->sender = sender;
    }
    // The wrapper lets every exit path below answer without checking for an empty callback.
    auto answer = [done = std::move(done)](bool ready) {
        if (done) done(ready);
    };
    if (!platform::is_main_thread()) return answer(false);
    // A repeated setup after a connection only reports readiness. The windows passed to that call
    // are not used.
    if (state_->center) return answer(native_notifications_ready());

    std::weak_ptr<State> weak = state_;
    platform::check_notification_service([weak, sender = std::move(sender), windows = std::move(windows),
                                          answer](bool available) mutable {
        auto state = weak.lock();
        if (!state || !available) return answer(false);
        // Another setup call's bus check may have connected first. In that case this call only
        // reports the flag, and its own sender and windows are dropped.
        if (state->center) return answer(state->ready.load(std::memory_order_acquire));
        // The click callback captures weak rather than the State. The State owns the center, which
        // owns this callback, so a strong capture would keep the State alive forever.
        auto center = platform::NotificationCenter::connect(std::move(sender), [weak](const std::string& identifier) {
            auto living = weak.lock();
            if (!living) return;
            // A clicked notification has done its job, whether or not its window is still there.
            if (living->center) living->center->withdraw(identifier);
            if (living->windows) route_notification_click(identifier, *living->windows);
        });
        // A failed connect leaves the system in one-off mode, with no clicks and no suppression.
        if (!center) return answer(false);
        state->center = std::move(*center);
        state->windows = std::move(windows);
        // The release store follows the stores to center and windows, so a thread that sees true
        // also sees them.
        state->ready.store(true, std::memory_order_release);
        answer(true);
    });
}

bool NotificationSystem::native_notifications_ready() const { return state_->ready.load(std::memory_order_acquire); }

void NotificationSystem::send_notification(const std::string& label, const NotificationParams& params, Answer answer) {
    // The id is checked before either path, so a bad id fails the same way in both modes.
    if (auto valid = validate_id(params.id); !valid) return answer(fail(valid.error()));

    if (native_notifications_ready()) {
        if (state_->dedupe.is_repeat(params.title, params.body, label)) {
            return answer(NotificationOutcome{.native_click = false, .suppressed = true});
        }
        if (native_notifications_ready()) {
            // The center is main-thread only, so delivery is posted. The answer below comes before
            // the delivery runs, so a failed delivery is never reported to the page.
            platform::post_to_main_thread([state = state_, identifier = notification_identifier(label, params.id),
                                           title = params.title, body = params.body] {
                if (!platform::is_main_thread() || !state->center) return;
                state->center->deliver(identifier, title, body);
            });
            return answer(NotificationOutcome{.native_click = true, .suppressed = false});
        }
    }

    // One-off: the page's picture fetched first (off the main thread, for at most a few seconds), then
    // asked on the main loop, answered when the server has shown it (or failed to).
    auto show = [sender = state_->current_sender(), params = NotificationParams(params),
                 answer = std::move(answer)](std::optional<platform::Image> image) mutable {
        platform::post_to_main_thread([sender = std::move(sender), params = std::move(params),
                                       answer = std::move(answer), image = std::move(image)]() mutable {
            platform::show_plugin_notification(
                sender, params.title, params.body, std::move(image), [answer](const Result<void>& shown) {
                    if (!shown) return answer(fail("Failed to show notification: " + shown.error()));
                    answer(NotificationOutcome{.native_click = false, .suppressed = false});
                });
        });
    };
    if (params.icon.empty()) return show(std::nullopt);
    // Kept in a shared_ptr so the worker task and the fallback below call one object. Only one of
    // them runs, since the fallback runs only when no worker started.
    auto shared_show = std::make_shared<decltype(show)>(std::move(show));
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // After five seconds the timer sets the flag that fetch_notification_icon is handed. The
    // timer's own shared_ptr keeps that flag alive even after the fetch has ended.
    platform::run_after(icon_fetch_limit, [cancelled] { cancelled->store(true); });
    auto started = platform::run_in_background([label, icon = params.icon, cancelled, shared_show] {
        (*shared_show)(fetch_notification_icon(label, icon, cancelled.get()));
    });
    // Without a worker the notification still goes out, without its picture.
    if (!started) (*shared_show)(std::nullopt);
}

Result<void> NotificationSystem::close_notification(const std::string& label, const std::string& id) {
    if (auto valid = validate_id(id); !valid) return fail(valid.error());
    // Success is returned before the withdrawal runs. When no server is connected, the posted task
    // finds no center and nothing is withdrawn.
    platform::post_to_main_thread([state = state_, identifier = notification_identifier(label, id)] {
        if (!platform::is_main_thread() || !state->center) return;
        state->center->withdraw(identifier);
    });
    return {};
}

// Allocated with new and never deleted, so the system stays alive for tasks still posted at exit.
NotificationSystem& notification_system() {
    // Never destroyed: posted deliveries and bus callbacks may still be pending at exit.
    static NotificationSystem* system = new NotificationSystem();
    return *system;
}

}  // namespace vanu::notification
