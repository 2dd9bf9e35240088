// HTTP status codes as people read them: "404 Not Found".
#pragma once

#include <string>

namespace vanu::download {

// The code and its standard reason phrase; the code alone when it has none.
std::string status_with_reason(long code);

}  // namespace vanu::download
