/*
 * Tests read_notification_params on two shapes a page may send: a keyed object, or a positional
 * array of id, title, body, icon and an optional silent flag. Unknown keys such as "tag" are
 * ignored and a null silent reads as false. Missing, mistyped, surplus or repeated input is
 * refused. It also tests the JSON form of NotificationOutcome.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/notification/notification_outcome.h"
#include "app/notification/notification_params.h"

namespace vanu::notification {
namespace {

TEST(NotificationParams, ReadsObjectAndArrayForms) {
    struct Case {
        const char* text;
        bool silent;
    } cases[] = {
        {R"({"id":"a-1","title":"T","body":"B","icon":"https://x/i.png"})", false},
        {R"({"id":"a-1","title":"T","body":"B","icon":"https://x/i.png","silent":true,"tag":"ignored"})", true},
        {R"({"id":"a-1","title":"T","body":"B","icon":"https://x/i.png","silent":null})", false},
        {R"(["a-1","T","B","https://x/i.png"])", false},
        {R"(["a-1","T","B","https://x/i.png",true])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto params = read_notification_params(c.text);
        ASSERT_TRUE(params.ok()) << params.error();
        EXPECT_EQ(params->id, "a-1");
        EXPECT_EQ(params->title, "T");
        EXPECT_EQ(params->body, "B");
        EXPECT_EQ(params->icon, "https://x/i.png");
        EXPECT_EQ(params->silent, c.silent);
    }
}

TEST(NotificationParams, RejectsMissingMistypedAndOverlongInput) {
    const char* cases[] = {
        R"({"id":"a","title":"T","body":"B"})",             // icon missing
        R"({"id":"a","title":"T","body":null,"icon":""})",  // required text given as null
        R"({"id":"a","title":"T","body":5,"icon":""})",     // body not a text (a page passing an object)
        R"({"id":"a","title":"T","body":"B","icon":"","silent":"yes"})",
        R"(["a","T","B"])",
        R"(["a","T","B","",false,"extra"])",
        R"("a")",
        R"({"id":"a","id":"b","title":"T","body":"B","icon":""})",  // a repeated key
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Only refusal is checked, not its message. A repeated "id" key is refused outright.
        EXPECT_FALSE(read_notification_params(text).ok());
    }
}

TEST(NotificationOutcome, SerialisesWithPageNames) {
    // The fields native_click and suppressed are written under the page's camelCase keys.
    EXPECT_EQ(to_json(NotificationOutcome{.native_click = true, .suppressed = false}).dump(),
              R"({"nativeClick":true,"suppressed":false})");
    EXPECT_EQ(to_json(NotificationOutcome{.native_click = false, .suppressed = true}).dump(),
              R"({"nativeClick":false,"suppressed":true})");
}

}  // namespace
}  // namespace vanu::notification
