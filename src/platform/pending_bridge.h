// Kept so that existing includes still compile: the web context and the page data now live in
// platform/web_context.h and platform/command_bridge.h; include those instead.
#pragma once

#include "platform/command_bridge.h"
#include "platform/web_context.h"
