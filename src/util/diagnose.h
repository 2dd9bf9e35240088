// The one way this program reports a problem it carries on after: one "[Vanu] " line on stderr.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vanu {

// Writes "[Vanu] <message>" and a newline to stderr in one write, so lines from several threads
// (and from the web processes sharing the terminal) never interleave. Header-only: the web-process
// extension uses it too, without linking our libraries.
inline void diagnose(std::string_view message) {
    std::string line;
    line.reserve(message.size() + 8);
    line.append("[Vanu] ").append(message).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vanu
