// Desktop Entry text: the quoting of an Exec argument and the escaping of string values, so a
// path or name read back by a launcher is exactly the one we wrote.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu {

// Escapes a value of type string: backslash, line feed, carriage return and tab.
std::string escape_desktop_string(std::string_view value);

// One Exec argument, ready to stand in the file: quoted when it holds a reserved character, with
// "\"", "`", "$" and "\\" escaped inside the quotes, "%" doubled (field codes), and the string
// escaping applied on top. A control character cannot be written safely (a line break would add
// keys to the file) and is refused.
Result<std::string> quote_exec_argument(std::string_view argument);

}  // namespace vanu
