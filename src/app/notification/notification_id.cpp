/*
 * Validates page notification ids and joins or splits the label|id identifiers that system
 * notifications carry. This lets a click be traced back to its window and page id.
 */
#include "app/notification/notification_id.h"

namespace vanu::notification {
namespace {

bool allowed_id_byte(char c) {
    // These are plain ASCII ranges, so every byte of a multi-byte UTF-8 character is rejected.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Result<void> validate_id(std::string_view id) {
    if (id.empty() || id.size() > max_id_bytes) {
        return fail("Notification id must be 1-" + std::to_string(max_id_bytes) + " characters");
    }
    for (char c : id) {
        if (!allowed_id_byte(c)) return fail("Notification id must be alphanumeric, '-' or '_'");
    }
    return {};
}

std::string notification_identifier(std::string_view label, std::string_view id) {
    std::string identifier;
    identifier.reserve(label.size() + 1 + id.size());
    identifier.append(label).append("|").append(id);
    return identifier;
}

std::optional<std::pair<std::string, std::string>> split_notification_identifier(std::string_view identifier) {
    // Splitting at the last bar keeps a label that itself contains "|" whole: "a|b|c" gives label
    // "a|b" and id "c". A trailing bar yields an empty id, which validate_id rejects.
    std::size_t bar = identifier.rfind('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(identifier.substr(0, bar)), std::string(identifier.substr(bar + 1))};
}

}  // namespace vanu::notification
