// The MIME type of a web file, from its name's extension.
#pragma once

#include <string>
#include <string_view>

namespace vanu {

// "text/html", "text/javascript", "image/png" ... for the file types web pages are made of,
// compared without regard to case; "" for an extension not in the table.
std::string mime_type_for_path(std::string_view path);

}  // namespace vanu
