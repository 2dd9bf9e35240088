// Removing characters that change how a text reads without being seen: control characters and
// the bidirectional formatting marks that can make "report\u202Efdp.exe" look like a PDF.
#pragma once

#include <string>
#include <string_view>

namespace vanu::text {

// Both first replace each ill-formed UTF-8 sequence with U+FFFD, so that what is left after a
// removal cannot join into a character the text did not hold ("\xE2\x80" BEL "\xAE" is no RLO).

// Without the C0 controls (U+0000-U+001F); the line feed stays when `keep_line_feed`.
std::string remove_c0_controls(std::string_view utf8, bool keep_line_feed);

// Without C0 and C1 controls, DEL, and the bidirectional formatting characters (U+061C,
// U+200E, U+200F, U+202A-U+202E, U+2066-U+2069); the line feed stays when `keep_line_feed`. NUL is
// kept: a text holding one is not a name at all, which the caller refuses rather than mends.
// For every text of a page or an extension that becomes a native title, label or notification.
std::string remove_controls_and_bidi_marks(std::string_view utf8, bool keep_line_feed = false);

}  // namespace vanu::text
