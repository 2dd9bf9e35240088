// Reading small text files whole, as UTF-8, and finding them inside the folder they belong to.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu {

// The file's text. Errors: "not found" for a missing file, "stream did not contain valid UTF-8"
// for bytes that are not UTF-8, else the system's text.
Result<std::string> read_text_file(const std::string& path);

// The real path of `relative` inside `folder`, symlinks followed, when it is a regular file that
// stays inside the folder's own real path; "not found" or "outside the folder" otherwise.
Result<std::string> file_inside(const std::string& folder, const std::string& relative);

// A locale folder name as extensions write it ("en", "pt_BR", "zh-Hant"): letters, digits, "_"
// and "-", nothing that could name another folder.
bool is_locale_tag(std::string_view name);

}  // namespace vanu
