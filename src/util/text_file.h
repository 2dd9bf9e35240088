// Reading and writing small text files: whole UTF-8 reads, and writes that never leave a torn file.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu {

// The file's text. Errors: "not found" for a missing file, "stream did not contain valid UTF-8"
// for bytes that are not UTF-8, else the system's text.
Result<std::string> read_text_file(const std::string& path);

// Writes through a temporary file in the same folder, flushed to disk and renamed over the target.
Result<void> write_file_atomically(const std::string& path, std::string_view content);

}  // namespace vanu
