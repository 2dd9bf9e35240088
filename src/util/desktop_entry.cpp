/*
 * Turns arbitrary text into Desktop Entry values. escape_desktop_string applies the string-value
 * escapes. quote_exec_argument refuses control bytes, wraps and backslash-escapes an argument only
 * when it holds a reserved character, and doubles every percent sign. It then passes the result
 * through escape_desktop_string.
 */
#include "util/desktop_entry.h"

namespace vanu {
namespace {

// Characters that force an Exec argument into double quotes. The percent sign is not among them:
// doubling it is enough with or without quotes.
bool is_reserved(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '"':
        case '\'':
        case '\\':
        case '>':
        case '<':
        case '~':
        case '|':
        case '&':
        case ';':
        case '$':
        case '*':
        case '?':
        case '#':
        case '(':
        case ')':
        case '`': return true;
        default: return false;
    }
}

}  // namespace

std::string escape_desktop_string(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

Result<std::string> quote_exec_argument(std::string_view argument) {
    // An empty argument is quoted too, so it is written as "" and still counts as one argument
    // instead of vanishing.
    bool quote = argument.empty();
    for (char c : argument) {
        unsigned char byte = static_cast<unsigned char>(c);
        // The whole argument is checked before anything is written, so a control byte anywhere
        // refuses it. DEL (0x7f) counts as one, and tab and line feed are refused here even though
        // is_reserved also lists them.
        if (byte < 0x20 || byte == 0x7f) return fail("the executable path holds a control character");
        if (is_reserved(c)) quote = true;
    }
    std::string quoted;
    if (quote) quoted += '"';
    for (char c : argument) {
        // Doubled whether quoted or not: /opt/50%/run becomes /opt/50%%/run, which a launcher
        // reads back with a single percent sign.
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        // Only these four are escaped inside the quotes. For example a"b c becomes "a\"b c", and
        // the string escaping then doubles that backslash.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        quoted += c;
    }
    if (quote) quoted += '"';
    // The string escaping comes last: a reader undoes it before it undoes the quoting.
    return escape_desktop_string(quoted);
}

}  // namespace vanu
