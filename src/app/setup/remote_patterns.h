// The address patterns under which the configured web site may call the app's commands.
#pragma once

#include <string>
#include <vector>

#include "app/config/config.h"
#include "util/result.h"

namespace vanu {

// One "scheme://host[:port]/*" pattern per distinct origin of the "web" window entries, in order.
Result<std::vector<std::string>> configured_origin_patterns(const VanuConfig& config);

}  // namespace vanu
