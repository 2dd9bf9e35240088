// Naming a downloaded file: a plain name from the page's suggestion, and the next free name on a
// collision.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vanu::download {

// The parts of `text` between the separators "/" and "\", from the last part to the first.
std::vector<std::string_view> download_filename_components(std::string_view text);

// A plain file name: control characters (C0, C1, DEL) and bidirectional formatting characters
// removed, then the last part with characters after Unicode white space is trimmed from both
// ends; "download" when there is none or it is "." or "..". Nothing else is changed.
std::string sanitize_download_filename(std::string_view text);

// The first path at which nothing exists, counting up from `path`: "report.pdf", "report-1.pdf",
// "report-2.pdf"; a stem already ending in "-N" continues from N. Symbolic links count as taken,
// dangling ones included. A path that cannot count any further (N = 4294967295), or that holds a NUL,
// is given back as it is.
std::string check_file_or_append(const std::string& path);

}  // namespace vanu::download
