// Connects the passkey flow to the page bridge's passkey channel.
#pragma once

#include <string>

namespace vanu::passkey {

// From now on, passkey messages of every web view are handled with the store at `store_path` and
// the wrapping key of `application`. Calling it again with the same store changes nothing (the
// flow's state, such as the availability answer, is kept). Main thread.
void install_passkey_channel(const std::string& store_path, const std::string& application);

}  // namespace vanu::passkey
