// The application's own page commands, one row each: recognised by name, arguments read, run and answered.
#pragma once

#include "platform/web/command_bridge.h"

namespace vanu {

// True when the command is one of the application's thirteen (the call is then answered, now or
// when its task ends); false leaves it to the bridge's not-found answer.
bool dispatch_app_command(const platform::CommandCall& call, const platform::CommandReply& reply);

}  // namespace vanu
