#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/notification/click_routing.h"
#include "recording_notification_windows.h"

namespace vanu::notification {
namespace {

using test::RecordingWindows;

TEST(NotificationClick, BringsTheWindowForwardThenCallsThePage) {
    RecordingWindows windows({"vanu", "vanu-2"});
    route_notification_click("vanu-2|a-1", windows);
    EXPECT_EQ(windows.calls, (std::vector<std::string>{
                                 "unminimize vanu-2",
                                 "show vanu-2",
                                 "focus vanu-2",
                                 "script vanu-2 window.__vanuNotificationClick && "
                                 "window.__vanuNotificationClick('a-1')",
                             }));
}

TEST(NotificationClick, UnroutableIdentifiersDoNothing) {
    const char* identifiers[] = {
        "vanu-popup-1|a-1",      // the popup has closed
        "vanu",                  // no "|"
        "vanu|",                 // empty id
        "vanu|a')+alert(1)+('",  // an id that could break out of the script's quotes
        "vanu|a|b",              // split at the last "|": label "vanu|a" names no window
    };
    for (const char* identifier : identifiers) {
        SCOPED_TRACE(identifier);
        RecordingWindows windows({"vanu"});
        route_notification_click(identifier, windows);
        EXPECT_TRUE(windows.calls.empty());
    }
}

}  // namespace
}  // namespace vanu::notification
