/*
 * Tests validate_id, which accepts 1 to 64 characters drawn from ASCII letters, digits, '-' and
 * '_'. It also tests the "label|id" identifier, which joins a window label to a notification id
 * and splits again at the last bar.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/notification/notification_id.h"

namespace vanu::notification {
namespace {

constexpr const char* kLengthText = "Notification id must be 1-64 characters";
constexpr const char* kCharacterText = "Notification id must be alphanumeric, '-' or '_'";

TEST(NotificationId, ValidationTable) {
    // Six allowed characters plus 58 'x' make exactly 64, the longest accepted, and one more gives
    // the length error.
    const std::string valid64 = "Az09-_" + std::string(58, 'x');
    struct Case {
        std::string id;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"", kLengthText},
        {valid64, nullptr},
        {valid64 + "x", kLengthText},
        // Length is checked before the characters.
        {std::string(65, '.'), kLengthText},
        {"a.b", kCharacterText},
        {"a|b", kCharacterText},
        {"a b", kCharacterText},
        {"a'b", kCharacterText},
        {"\xc3\xa9", kCharacterText},
        {std::string("a\0b", 3), kCharacterText},
        {"vanu-1-k3j9x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id: " + c.id);
        // The "a\0b" case is built with a length of 3, so the NUL reaches validate_id and is
        // refused as a character.
        auto result = validate_id(c.id);
        if (c.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.error);
        } else {
            EXPECT_TRUE(result.ok());
        }
    }
}

TEST(NotificationId, IdentifierSplitsAtLastBar) {
    EXPECT_EQ(notification_identifier("vanu-2", "a-1"), "vanu-2|a-1");

    auto parts = split_notification_identifier("vanu-2|a-1");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first, "vanu-2");
    EXPECT_EQ(parts->second, "a-1");

    // A label can never hold "|", so an id after the last one is what the page gave.
    parts = split_notification_identifier("x|y|z");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first, "x|y");
    EXPECT_EQ(parts->second, "z");

    // An empty id after the bar still splits; only a missing bar fails.
    parts = split_notification_identifier("vanu|");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->second, "");

    EXPECT_FALSE(split_notification_identifier("no-bar"));
}

}  // namespace
}  // namespace vanu::notification
