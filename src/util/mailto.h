// Mail addresses handed to the desktop's mail program.
#pragma once

#include <string>
#include <string_view>

namespace vanu::mailto {

// `address` without the header fields that name files to attach ("attach", "attachment" and the
// like, in any case and however percent-encoded): several mail programs attach the named local
// file to the new message, so a page could send the user's files away. Other fields, and
// addresses that are not mailto:, stay as they are.
std::string without_attachments(std::string_view address);

}  // namespace vanu::mailto
