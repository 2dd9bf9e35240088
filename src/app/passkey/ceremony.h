// One passkey ceremony at a time: the serials, the busy flag, the running ceremony's slot, the
// Reply that answers a message exactly once, and the runner for key steps off the main thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/passkey/passkey_error.h"
#include "app/passkey/passkey_host.h"
#include "platform/base/main_thread.h"

namespace vanu::passkey {

// The serial of the next ceremony (fetch-and-add; the first is 1).
std::uint64_t take_ceremony_serial();
// The busy flag: the serial of the running ceremony, 0 when none.
std::uint64_t current_ceremony_id();
// Sets the flag from 0 to `serial`; false when another ceremony holds it.
bool begin_ceremony(std::uint64_t serial);
// Clears the flag when it still holds `serial`.
void finish_ceremony(std::uint64_t serial);

// The pending answer to one message. Sending releases the ceremony it started (token = its serial,
// 0 when it started none); dropping it unsent releases it too, without answering.
class Reply {
public:
    using Sink = std::function<void(const std::string&)>;
    explicit Reply(Sink sink) : sink_(std::move(sink)) {}
    ~Reply() { release(); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    std::uint64_t token() const { return token_; }
    void set_token(std::uint64_t serial) { token_ = serial; }

    void send_json(const std::string& text);
    void send_error(PasskeyError kind);
    // Clears the busy flag if it still holds this Reply's serial and, on the main thread, empties
    // the slot if it still holds that ceremony. Only the first call does anything.
    void release();

private:
    Sink sink_;
    std::uint64_t token_ = 0;
};
using ReplyRef = std::shared_ptr<Reply>;

// The running ceremony. Lives in the slot, on the main thread only.
struct Ceremony {
    std::shared_ptr<PasskeyDialog> sheet;  // the notice or picker now shown
    std::uint64_t id = 0;                  // the page's request id
    ViewRef view;                          // who asked
    std::uint64_t serial = 0;
    std::shared_ptr<PasskeyDialog> context;  // the presence confirmation, ended by a cancellation
};

// Slot operations (main thread).
void install_ceremony(Ceremony ceremony);
// Applies the change when the slot holds the ceremony with that serial.
bool with_current(std::uint64_t serial, const std::function<void(Ceremony&)>& change);
bool is_current(std::uint64_t serial);
// Takes the ceremony out when the test holds.
std::optional<Ceremony> take_ceremony_if(const std::function<bool(const Ceremony&)>& test);
// Ends a ceremony that was taken out: clears the busy flag, ends its confirmation and its sheet
// (whose completions answer its own Reply).
void end_ceremony(const Ceremony& ceremony);

// Runs `work` on a thread of its own, then `completion` with its result on the main thread. A
// work that throws gives no result.
template <class T>
void off_main(std::function<std::optional<T>()> work, std::function<void(std::optional<T>)> completion) {
    auto result = std::make_shared<std::optional<T>>();
    auto started = platform::run_in_background(
        [work = std::move(work), result] {
            try {
                *result = work();
            } catch (...) {
                result->reset();
            }
        },
        [completion, result] { completion(std::move(*result)); });
    // No thread to be had: the step fails like any other.
    if (!started) platform::post_to_main_thread([completion] { completion(std::nullopt); });
}

}  // namespace vanu::passkey
