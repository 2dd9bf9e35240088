// The login item: an autostart entry that starts the program when the user logs in, kept in step
// with `launch_at_login` at every start.
#pragma once

#include <string>

#include "util/result.h"

namespace vanu {

// The entry's whole text for the executable at `executable`; refused when the path cannot be
// written into the file safely.
Result<std::string> login_item_text(const std::string& product_name, const std::string& executable);

// Writes, rewrites or removes "<autostart folder>/<identifier>.desktop" as `launch_at_login` says.
// Reports its failures on standard error and never stops start-up.
void update_login_item(bool launch_at_login, const std::string& identifier, const std::string& product_name);

}  // namespace vanu
