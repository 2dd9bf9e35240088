// What the kernel says about this process under /proc/self.
#pragma once

#include <string>
#include <vector>

namespace vanu {

// The running executable's absolute path; empty when it cannot be read.
std::string self_executable_path();

// The arguments this process was started with, the program name first; empty when unreadable.
std::vector<std::string> self_command_line();

}  // namespace vanu
