// Mail addresses handed to the desktop's mail program.
#pragma once

#include <string>
#include <string_view>

namespace vanu::mailto {

// `address` with only the header fields a mail link needs: to, cc, bcc, subject, body and
// in-reply-to, named in any case and however percent-encoded. Mail programs act on other fields
// too ("attach", "insert"... put a local file into the new message), so a page could send the
// user's files away. The fragment goes as well: some readers take it as part of the last field.
// Addresses that are not mailto: stay as they are.
std::string mail_fields_only(std::string_view address);

}  // namespace vanu::mailto
