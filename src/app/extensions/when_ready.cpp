#include "app/extensions/when_ready.h"

#include <utility>

#include "app/extensions/host.h"

namespace vanu {

void when_ready(std::function<void()> callback) {
    if (!callback) return;
    if (extensions::hold_until_loaded(callback)) return;
    callback();
}

}  // namespace vanu
