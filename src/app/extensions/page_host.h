// The host label under which an extension's own pages are served.
#pragma once

#include <string>

namespace vanu::extensions {

// The id itself when it is a usable host label (1 to 63 bytes of a-z, 0-9 and "-", no "-" at
// either end); otherwise "x" and the hexadecimal form of its first 28 bytes.
std::string page_host(const std::string& id);

// "webkit-extension://" + page_host(id) + "/".
std::string base_url_of(const std::string& id);

}  // namespace vanu::extensions
