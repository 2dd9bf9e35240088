/*
 * Splits a list of NUL-ended fields into a LaunchMessage: the tag first, then working folder,
 * activation token and the arguments in order.
 */
#include "platform/desktop/launch_message.h"

#include <iterator>

namespace vanu::platform {

std::optional<LaunchMessage> decode_launch_message(std::string_view message) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find('\0', start);
        // An empty message yields no fields and fails the count check below; "tag\0cwd\0token"
        // without its last NUL fails here.
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        fields.emplace_back(message.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 3 || fields[0] != kLaunchMessageTag) return std::nullopt;
    LaunchMessage launch;
    launch.cwd = std::move(fields[1]);
    launch.activation_token = std::move(fields[2]);
    launch.args.assign(std::make_move_iterator(fields.begin() + 3), std::make_move_iterator(fields.end()));
    return launch;
}

}  // namespace vanu::platform
