// Kept so that existing includes still compile: the application context lives in
// app/context/app_context.h; include that instead.
#pragma once

#include "app/context/app_context.h"
