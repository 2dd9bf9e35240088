#include "app/notification/notification_params.h"

namespace vanu::json {

const Fields<notification::NotificationParams>& Record<notification::NotificationParams>::fields() {
    using notification::NotificationParams;
    static const Fields<NotificationParams> f{
        required("id", &NotificationParams::id),
        required("title", &NotificationParams::title),
        required("body", &NotificationParams::body),
        required("icon", &NotificationParams::icon),
        // The flag is never acted on, so a null is taken as its default rather than failing the call.
        Field<NotificationParams>{
            "silent",
            [](const Node& node, NotificationParams& out) -> std::optional<ReadFailure> {
                std::optional<bool> silent;
                if (auto failure = read_value(node, silent)) return failure;
                out.silent = silent.value_or(false);
                return std::nullopt;
            },
            [](NotificationParams& out) { out.silent = false; },
            true,
        },
    };
    return f;
}

}  // namespace vanu::json

namespace vanu::notification {

Result<NotificationParams> read_notification_params(std::string_view text) {
    return json::read_document<NotificationParams>(text);
}

}  // namespace vanu::notification
