// The host label under which an extension's own pages are served.
#pragma once

#include <string>

namespace vanu::extensions {

// From the exact bytes of the extension's folder name: the name itself when it is a usable host
// label (1 to 63 bytes of a-z, 0-9 and "-", no "-" at either end) that does not look like a made
// one; otherwise a made label, "x" and the first 62 hexadecimal digits of the name's SHA-256. Two
// folders never share a label, and a folder keeps its label from one start to the next: the
// label is the origin its pages' stored data belongs to.
std::string page_host(const std::string& folder_name);

// "webkit-extension://" + page_host(folder_name) + "/".
std::string base_url_of(const std::string& folder_name);

}  // namespace vanu::extensions
