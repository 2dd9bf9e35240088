#include "app/notification/notification_params.h"

#include <array>

namespace vanu::notification {
namespace {

constexpr std::array<const char*, 4> kTextFields = {"id", "title", "body", "icon"};

Result<std::string> read_text(const nlohmann::json* value, const char* name) {
    if (!value) return fail(std::string("missing field `") + name + "`");
    if (!value->is_string()) return fail(std::string("invalid type for `") + name + "`: expected a string");
    return value->get<std::string>();
}

Result<bool> read_flag(const nlohmann::json* value, const char* name) {
    if (!value || value->is_null()) return false;
    if (!value->is_boolean()) return fail(std::string("invalid type for `") + name + "`: expected a boolean");
    return value->get<bool>();
}

}  // namespace

Result<NotificationParams> read_notification_params(const nlohmann::json& value) {
    std::array<const nlohmann::json*, 5> fields{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < kTextFields.size(); ++i) {
            auto found = value.find(kTextFields[i]);
            if (found != value.end()) fields[i] = &*found;
        }
        auto silent = value.find("silent");
        if (silent != value.end()) fields[4] = &*silent;
    } else if (value.is_array()) {
        if (value.size() > fields.size()) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected 4 or 5 elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    } else {
        return fail("invalid type: expected an object or an array");
    }

    NotificationParams params;
    std::string* targets[] = {&params.id, &params.title, &params.body, &params.icon};
    for (std::size_t i = 0; i < kTextFields.size(); ++i) {
        auto text = read_text(fields[i], kTextFields[i]);
        if (!text) return fail(text.error());
        *targets[i] = std::move(*text);
    }
    auto silent = read_flag(fields[4], "silent");
    if (!silent) return fail(silent.error());
    params.silent = *silent;
    return params;
}

}  // namespace vanu::notification
