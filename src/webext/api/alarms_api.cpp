// alarms: timers the engine keeps for each extension, written beside its storage so that they
// outlive the program as they outlive a browser, and told to its background and pages through
// alarms.onAlarm.
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "util/atomic_file.h"
#include "util/diagnose.h"
#include "util/text_file.h"
#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// g_get_real_time counts wall-clock microseconds since the epoch, so this gives milliseconds on
// the same scale as scheduledTime and as the values written to the file.
double now_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

// The one shape used for get/getAll answers, for the onAlarm argument and for the saved file,
// which context_loaded reads back by these same keys.
json alarm_json(const AlarmBook::Alarm& alarm) {
    json out = {{"name", alarm.name}, {"scheduledTime", alarm.scheduled}};
    if (alarm.period) out["periodInMinutes"] = *alarm.period;
    return out;
}

// Data of one armed timer. The book is held weakly, so a timer that runs after the book is gone
// does nothing; the destroy notify given to g_timeout_add_full deletes it.
struct Tick {
    std::weak_ptr<AlarmBook> book;
    std::string context_id;
    std::string name;
};

}  // namespace

// Removing each source also runs its destroy notify, which frees the Tick.
AlarmBook::~AlarmBook() {
    for (auto& [id, alarms] : by_context)
        for (auto& [name, alarm] : alarms)
            if (alarm.source) g_source_remove(alarm.source);
}

std::string AlarmBook::file_for(const std::string& context_id) const {
    const auto& config = state->controller->configuration();
    // An empty path makes save and context_loaded do nothing, so for a controller that is not
    // persistent alarms live only in memory.
    if (!config.is_persistent() || config.storage_folder.empty()) return {};
    return config.storage_folder + "/" + context_id + ".alarms.json";
}

void AlarmBook::arm(const std::string& context_id, Alarm& alarm) {
    if (alarm.source) g_source_remove(alarm.source);
    // GLib counts in unsigned milliseconds; a later alarm is armed again when this one runs out.
    const double wait = std::clamp(alarm.scheduled - now_ms(), 0.0, 86400000.0);
    alarm.source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::ceil(wait)),
        +[](gpointer data) -> gboolean {
            auto* tick = static_cast<Tick*>(data);
            if (auto book = tick->book.lock()) book->ring(tick->context_id, tick->name);
            // Always one-shot: ring arms a new timer for periodic or still-early alarms.
            return G_SOURCE_REMOVE;
        },
        new Tick{weak_from_this(), context_id, alarm.name}, +[](gpointer data) { delete static_cast<Tick*>(data); });
}

void AlarmBook::ring(const std::string& context_id, const std::string& name) {
    auto& alarms = by_context[context_id];
    auto it = alarms.find(name);
    // The alarm was cleared or replaced since this timer was armed: nothing to do.
    if (it == alarms.end()) return;
    Alarm& alarm = it->second;
    // This timer is the one running now and is removed by its own return value; zeroing keeps arm
    // below from calling g_source_remove on it.
    alarm.source = 0;
    const double now = now_ms();
    // A 1 ms margin, so only an alarm still meaningfully ahead of now is re-armed instead of
    // fired.
    if (alarm.scheduled > now + 1) {  // armed before a long wait ran out
        arm(context_id, alarm);
        return;
    }
    // Taken before the schedule moves on, so listeners see the time this alarm was due.
    const json fired = alarm_json(alarm);
    if (alarm.period) {
        const double step = *alarm.period * 60000.0;
        // period 1 and scheduled 1000 give 61000. If now is 200000 after a sleep, 61000 is in the
        // past, so the next is 260000: one ring, not one per missed period.
        alarm.scheduled += step;
        // After a sleep or a stop of the program, the next one is a period from now, not a burst.
        if (alarm.scheduled <= now) alarm.scheduled = now + step;
        arm(context_id, alarm);
    } else {
        // Erasing invalidates `alarm`; nothing below uses it, since `fired` already holds its
        // data.
        alarms.erase(it);
    }
    // Saved before the event is handed on, so the file already holds the new schedule or the
    // removal.
    save(context_id);
    auto context = state->controller->context_for_identifier(context_id);
    if (!context) return;
    // The callback may run seconds later. The weak state and a fresh lookup by id make sure a
    // state or an extension gone by then gets no event.
    std::weak_ptr<ApiState> weak = state->weak_from_this();
    state->when_background_ready(*context, [weak, context_id, fired] {
        auto alive = weak.lock();
        auto target = alive ? alive->controller->context_for_identifier(context_id) : nullptr;
        // false: the event goes to the extension's pages and background only, not to its content
        // scripts.
        if (target) alive->broadcast(*target, "alarms.onAlarm", json::array({fired}), false);
    });
}

void AlarmBook::save(const std::string& context_id) {
    const std::string file = file_for(context_id);
    if (file.empty()) return;
    json list = json::array();
    for (const auto& [name, alarm] : by_context[context_id]) list.push_back(alarm_json(alarm));
    // A failed write is only reported; the alarms in memory stay armed.
    if (auto written = write_file_atomically(file, list.dump()); !written)
        diagnose("The alarms of " + context_id + " cannot be kept: " + written.error());
}

void AlarmBook::context_loaded(Context& context) {
    const std::string& id = context.unique_identifier();
    const std::string file = file_for(id);
    if (file.empty()) return;
    auto text = read_text_file(file);
    if (!text) return;
    // Parsing with exceptions off: bad JSON yields a discarded value, which fails the array check
    // and drops the whole file.
    const json list = json::parse(*text, nullptr, false);
    if (!list.is_array()) {
        diagnose("The alarms of " + id + " are unreadable and were dropped");
        return;
    }
    auto& alarms = by_context[id];
    for (const auto& item : list) {
        // Malformed entries are skipped one by one; the others are still loaded.
        if (!item.is_object() || !item["name"].is_string() || !item["scheduledTime"].is_number()) continue;
        AlarmBook::Alarm alarm;
        alarm.name = item["name"].get<std::string>();
        alarm.scheduled = item["scheduledTime"].get<double>();
        // A period of zero or below leaves a one-shot alarm.
        if (item.contains("periodInMinutes") && item["periodInMinutes"].is_number() &&
            item["periodInMinutes"].get<double>() > 0)
            alarm.period = item["periodInMinutes"].get<double>();
        // One that fell due while the program was not running rings once, now.
        arm(id, alarms[alarm.name] = std::move(alarm));
    }
}

void AlarmBook::context_unloaded(Context& context) {
    // Only the timers stop; the file is left as the last save wrote it, so the alarms come back
    // when the extension loads again.
    auto it = by_context.find(context.unique_identifier());
    if (it == by_context.end()) return;
    for (auto& [name, alarm] : it->second)
        if (alarm.source) g_source_remove(alarm.source);
    by_context.erase(it);
}

void handle_alarms(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    // Both content scripts and extensions without the "alarms" permission are refused.
    if (call.sender.kind == SenderKind::ContentScript || !context.has_permission("alarms")) {
        reply.reject(not_supported(call));
        return;
    }
    AlarmBook& book = *state.alarms;
    const std::string id = context.unique_identifier();
    auto& alarms = book.by_context[id];
    const std::string& method = call.method;
    // A missing or non-string name becomes the empty name, so every unnamed alarm shares one
    // entry.
    const std::string name = arg(call, 0).is_string() ? arg(call, 0).get<std::string>() : "";
    if (method == "create") {
        const json& info = arg(call, 1);
        if (!info.is_object()) {
            reply.reject("Invalid alarm details");
            return;
        }
        auto number = [&](const char* key) -> std::optional<double> {
            if (!info.contains(key) || !info[key].is_number()) return std::nullopt;
            return info[key].get<double>();
        };
        const auto when = number("when");
        const auto delay = number("delayInMinutes");
        const auto period = number("periodInMinutes");
        if (when && delay) {
            reply.reject("Cannot set both when and delayInMinutes.");
            return;
        }
        if (!when && !delay && !period) {
            reply.reject("Must set at least one of when, delayInMinutes, or periodInMinutes.");
            return;
        }
        AlarmBook::Alarm alarm;
        alarm.name = name;
        const double now = now_ms();
        // when is absolute milliseconds; otherwise the delay, else the period, counts from now.
        // delayInMinutes 2 gives now + 120000; periodInMinutes 5 alone gives now + 300000.
        alarm.scheduled = when ? *when : now + (delay ? *delay : *period) * 60000.0;
        if (period && *period > 0) alarm.period = period;
        auto old = alarms.find(name);
        // The assignment below drops the old source id, so the old timer must be removed first or
        // it would still fire.
        if (old != alarms.end() && old->second.source) g_source_remove(old->second.source);
        alarms[name] = std::move(alarm);
        book.arm(id, alarms[name]);
        book.save(id);
        reply.resolve();
    } else if (method == "get") {
        auto it = alarms.find(name);
        // An unknown name answers null.
        reply.resolve(it == alarms.end() ? json() : alarm_json(it->second));
    } else if (method == "getAll") {
        json list = json::array();
        for (const auto& [key, alarm] : alarms) list.push_back(alarm_json(alarm));
        reply.resolve(std::move(list));
    } else if (method == "clear") {
        auto it = alarms.find(name);
        if (it == alarms.end()) {
            // clear answers whether an alarm was there; clearAll always answers true.
            reply.resolve(false);
            return;
        }
        if (it->second.source) g_source_remove(it->second.source);
        alarms.erase(it);
        book.save(id);
        reply.resolve(true);
    } else if (method == "clearAll") {
        for (auto& [key, alarm] : alarms)
            if (alarm.source) g_source_remove(alarm.source);
        alarms.clear();
        book.save(id);
        reply.resolve(true);
    } else {
        reply.reject(not_supported(call));
    }
}

}  // namespace vanu::webext
