/*
 * Reads this process's executable path and its argument list from the kernel's /proc/self entries.
 * Any failure gives an empty result.
 */
#include "util/proc_self.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vanu {

std::string self_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::vector<std::string> self_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each argument ends with a NUL.
    std::vector<std::string> args;
    std::size_t start = 0;
    // Empty arguments survive as empty strings: "a\0\0b\0" gives a, "" and b. A last piece without
    // a trailing NUL is still taken to the end.
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return args;
}

}  // namespace vanu
