/*
 * Allows one passkey ceremony at a time. Each request takes a serial. begin_ceremony claims the
 * running flag only while it is 0, and finish_ceremony clears it only while it still holds that
 * serial, so a late finish cannot end a newer ceremony. The Ceremony record lives in a main-thread
 * slot. Reply releases flag and slot at most once before answering, and end_ceremony clears the
 * flag and ends the context and sheet without touching the slot.
 */
#include "app/passkey/ceremony.h"

#include <atomic>

#include "app/passkey/replies.h"

namespace vanu::passkey {
namespace {

// Serials start at 1 because 0 means "none" in running and in a Reply's token.
std::atomic<std::uint64_t> next_serial{1};
std::atomic<std::uint64_t> running{0};

// The slot is only touched on the main thread.
std::optional<Ceremony>& slot() {
    static std::optional<Ceremony> ceremony;
    return ceremony;
}

}  // namespace

bool same_view(const ViewRef& a, const ViewRef& b) {
    // Two null references, or views with no WebKit view, never count as the same.
    if (!a || !b) return false;
    WebKitWebView* view = a->view();
    return view != nullptr && view == b->view();
}

std::uint64_t take_ceremony_serial() { return next_serial.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t current_ceremony_id() { return running.load(std::memory_order_acquire); }

bool begin_ceremony(std::uint64_t serial) {
    // For example, with running at 0, begin(5) stores 5 and returns true. begin(6) then fails
    // until finish(5) clears it.
    std::uint64_t expected = 0;
    return running.compare_exchange_strong(expected, serial, std::memory_order_acq_rel);
}

void finish_ceremony(std::uint64_t serial) {
    std::uint64_t expected = serial;
    running.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

void Reply::release() {
    // Zeroing the token makes release idempotent, so a second release does nothing.
    std::uint64_t serial = std::exchange(token_, 0);
    if (serial == 0) return;
    finish_ceremony(serial);
    // Off the main thread only the flag is cleared. The record stays in the slot until it is taken
    // or replaced.
    if (platform::is_main_thread() && slot() && slot()->serial == serial) slot().reset();
}

void Reply::send_json(const std::string& text) {
    release();
    // The sink is taken before it is called, so a Reply answers at most once.
    Sink sink = std::exchange(sink_, nullptr);
    if (sink) sink(text);
}

void Reply::send_error(PasskeyError kind) { send_json(error_reply(kind)); }

void install_ceremony(Ceremony ceremony) { slot() = std::move(ceremony); }

bool with_current(std::uint64_t serial, const std::function<void(Ceremony&)>& change) {
    if (!slot() || slot()->serial != serial) return false;
    change(*slot());
    return true;
}

bool is_current(std::uint64_t serial) { return slot() && slot()->serial == serial; }

std::optional<Ceremony> take_ceremony_if(const std::function<bool(const Ceremony&)>& test) {
    if (!slot() || !test(*slot())) return std::nullopt;
    std::optional<Ceremony> taken = std::move(slot());
    // Moving from the optional leaves it engaged, so the reset is what empties the slot.
    slot().reset();
    return taken;
}

void end_ceremony(const Ceremony& ceremony) {
    finish_ceremony(ceremony.serial);
    // Their completions answer the ceremony's own Reply; it no longer holds the busy flag.
    if (ceremony.context) ceremony.context->end();
    if (ceremony.sheet) ceremony.sheet->end();
}

}  // namespace vanu::passkey
