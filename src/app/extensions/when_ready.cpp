#include "app/extensions/when_ready.h"

#include <utility>

namespace vanu {

// Nothing loads extensions yet, so nothing is ever held back.
void when_ready(std::function<void()> callback) {
    std::function<void()> step = std::move(callback);
    if (step) step();
}

}  // namespace vanu
