/*
 * Strips from a mailto: address every query field outside a fixed list of mail header fields, and
 * drops the fragment. Fields are split at "&". Each field's name is percent-decoded, lower-cased
 * and trimmed before it is matched. A field that is kept goes out in its original spelling.
 */
#include "util/mailto.h"

#include <array>

namespace vanu::mailto {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The field name decoded and lower-cased, as a mail program would read it.
std::string field_name(std::string_view field) {
    // The name is everything before the first "=", or the whole field when there is none. Callers
    // only pass fields that hold an "=".
    std::string_view raw = field.substr(0, field.find('='));
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A "%" needs two hex digits after it to be decoded: "%54o" becomes "to". A "%" near the
        // end, or one followed by non-hex characters, stays a literal "%".
        if (raw[i] == '%' && i + 2 < raw.size()) {
            int high = hex_value(raw[i + 1]);
            int low = hex_value(raw[i + 2]);
            if (high >= 0 && low >= 0) {
                name += lower(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        name += lower(raw[i]);
    }
    // Spaces around the name are ignored by some readers.
    std::size_t start = name.find_first_not_of(" \t");
    std::size_t end = name.find_last_not_of(" \t");
    // Trimming happens after decoding, so "%20to" and " to" both match "to". A name made only of
    // blanks becomes empty and matches nothing.
    return start == std::string::npos ? std::string() : name.substr(start, end - start + 1);
}

bool is_mail_field(const std::string& name) {
    static constexpr std::array<std::string_view, 6> kept = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};
    for (std::string_view field : kept)
        if (name == field) return true;
    return false;
}

}  // namespace

std::string mail_fields_only(std::string_view address) {
    std::size_t start = address.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) return std::string(address);
    std::string_view body = address.substr(start);
    // Leading white space is skipped only for the scheme check. The returned address still carries
    // it, because later cuts are taken from `address`, not from `body`.
    if (body.size() < 7) return std::string(address);
    for (std::size_t i = 0; i < 7; ++i)
        if (lower(body[i]) != "mailto:"[i]) return std::string(address);
    // The fragment is cut before searching for "?", so a "?" inside the fragment starts no query.
    address = address.substr(0, address.find('#'));
    std::size_t question = address.find('?');
    if (question == std::string_view::npos) return std::string(address);

    std::string kept;
    std::string_view query = address.substr(question + 1);
    std::size_t at = 0;
    // The `<=` lets an empty last field, as in "a=1&", be looked at too; it holds no "=" and is
    // dropped. For example, "mailto:a@b?subject=hi&attach=/x&Body=yo#f" becomes
    // "mailto:a@b?subject=hi&Body=yo".
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string_view::npos) end = query.size();
        std::string_view field = query.substr(at, end - at);
        if (field.find('=') != std::string_view::npos && is_mail_field(field_name(field))) {
            if (!kept.empty()) kept += '&';
            kept += field;
        }
        at = end + 1;
    }
    std::string out(address.substr(0, question));
    // When no field survives, the "?" goes as well, leaving the bare address.
    if (!kept.empty()) out += "?" + kept;
    return out;
}

}  // namespace vanu::mailto
