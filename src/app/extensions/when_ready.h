// Runs a step once the browser extensions have loaded (at once while none are loading).
#pragma once

#include <functional>

namespace vanu {

// Runs `callback` now, or holds it back until every extension has loaded or 3 seconds have passed.
// Main thread only.
void when_ready(std::function<void()> callback);

}  // namespace vanu
