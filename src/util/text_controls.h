// Removing characters that change how a text reads without being seen: control characters and
// the bidirectional formatting marks that can make "report\u202Efdp.exe" look like a PDF.
#pragma once

#include <string>
#include <string_view>

namespace vanu::text {

// Without the C0 controls (U+0000-U+001F); the line feed stays when `keep_line_feed`.
// Bytes that are not valid UTF-8 are kept as they are.
std::string remove_c0_controls(std::string_view utf8, bool keep_line_feed);

// Without C0 and C1 controls, DEL, and the bidirectional formatting characters (U+061C,
// U+200E, U+200F, U+202A-U+202E, U+2066-U+2069). Bytes that are not valid UTF-8 are kept, and so
// is NUL: a text holding one is not a name at all, which the caller refuses rather than mends.
std::string remove_controls_and_bidi_marks(std::string_view utf8);

}  // namespace vanu::text
