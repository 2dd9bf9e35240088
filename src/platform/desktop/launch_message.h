// The message a later launch sends the running copy: this tag, the working folder, the activation
// token and every argument, each ended by a NUL byte (none of them can hold one).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanu::platform {

inline constexpr std::string_view kLaunchMessageTag = "vanu-launch-1";

struct LaunchMessage {
    std::vector<std::string> args;
    std::string cwd;
    std::string activation_token;
};

// Nothing for a message cut short, without the tag or with fewer than the three first fields.
std::optional<LaunchMessage> decode_launch_message(std::string_view message);

}  // namespace vanu::platform
