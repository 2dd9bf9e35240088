// The user's preferred languages as the desktop reports them.
#pragma once

#include <optional>
#include <string>

namespace vanu::platform {

// The first preferred language: LANGUAGE's first entry, else LC_ALL, LC_MESSAGES, LANG.
// "C" and "POSIX" mean no preference.
std::optional<std::string> first_preferred_language();

}  // namespace vanu::platform
