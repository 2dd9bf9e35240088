// Reading small text files whole, as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu {

// The file's text. Errors: "not found" for a missing file, "stream did not contain valid UTF-8"
// for bytes that are not UTF-8, else the system's text.
Result<std::string> read_text_file(const std::string& path);

}  // namespace vanu
