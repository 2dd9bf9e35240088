// Writing files so that a crash or a full disk never leaves a half-written file behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace vanu {

// Replaces the file at `path` with `contents` in one step: the bytes go to a temporary file in the
// same folder, which is flushed to disk and then renamed over `path`. Readers see the old file or
// the new one, never a mix. On failure the old file is untouched and no temporary file remains.
// The folder must exist. A new file gets `mode`; a replaced file keeps its permission bits.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0600);

// Creates `path` with `contents` only when nothing exists under that name yet (O_EXCL: a file or a
// dangling symbolic link there counts as existing, and no link is followed). Gives true when the
// file was created, false when the name was taken; an error for anything else. A failed write
// removes the partly written file again. The new file gets `mode` less the process's umask.
Result<bool> create_file_exclusively(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0600);

}  // namespace vanu
