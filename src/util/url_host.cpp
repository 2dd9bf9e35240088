/*
 * Turns the host part of a URL into a Host holding its serialized text. parse_host checks for
 * brackets first, so opaque and non-opaque hosts alike accept IPv6. An opaque host is then only
 * checked and percent-encoded. Any other host is percent-decoded, checked as UTF-8 and mapped to
 * ASCII label by label, with libidn2 called only for labels that need it. The result becomes an
 * IPv4 address when its last label reads as a number, and a domain otherwise.
 */
#include "util/url_host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "util/url_encode.h"

namespace vanu::url {

namespace {

// '%' is not in this set, so an opaque host keeps its existing percent escapes.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

// Domains also refuse every C0 control, '%' and DEL; domain_to_ascii applies this test both before
// and after conversion.
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The "xn" test ignores case, so "XN--abc" goes to libidn2 for validation instead of being
// lower-cased directly.
bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// Always yields at least one part: "" gives {""}, "a..b" gives {"a","","b"} and "a." ends with an
// empty part. Callers rely on this when they call parts.back() without checking for emptiness.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

// Length of the label separator at s[i]: "." or one of the ideographic and full-width full stops
// that UTS #46 maps to ".", or 0.
std::size_t separator_length(std::string_view s, std::size_t i) {
    if (s[i] == '.') return 1;
    // A three-byte stop cannot fit in fewer than three remaining bytes.
    if (i + 3 > s.size()) return 0;
    const std::string_view three = s.substr(i, 3);
    if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") return 3;
    return 0;
}

// One label through libidn2. libidn2 applies IDNA2008's rules after the UTS #46 mapping, which are
// stricter than UTS #46 on hyphens and label length; handing it only the labels that need IDNA
// keeps plain ASCII labels such as "a--b" or long ones working as they do in browsers.
Result<std::string> label_to_ascii(std::string_view label) {
    const std::string input(label);
    char* output = nullptr;
    const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL);
    // Ownership is taken before rc is checked, so the buffer is freed on both the failure and the
    // success path.
    const std::unique_ptr<char, decltype(&std::free)> owned(output, &std::free);
    // Every libidn2 error code maps to the same failure text.
    if (rc != IDN2_OK || output == nullptr) return fail("invalid domain name");
    return std::string(output);
}

// The IPv4 number parser: decimal, 0x-hex or 0-octal. Values are capped at 2^40, far past any that
// can pass the range checks, so the arithmetic never overflows.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // The prefix is removed before any digits are read, so "0x" alone parses as 0 and "010" as 8.
    // A lone "0" stays decimal because the octal branch needs two characters.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    for (char c : input) {
        int digit;
        if (is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = ascii_lower(c) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // Rejects 8 and 9 in octal, so "09" is not a number.
        if (digit >= radix) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamping keeps the value above every limit parse_ipv4 tests while staying far below
        // 2^64.
        if (value > cap) value = cap;
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    std::vector<std::string_view> parts = split(input, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Decimal labels are accepted here even when too large; parse_ipv4 rejects them later. Other
    // labels are tried as hex or octal.
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split(input, '.');
    // Only one trailing empty part is dropped. "1.2.3.4." passes, but "1.2..3" fails because an
    // empty part is not a number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Every part but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    // numbers[i] lands in byte 3-i, counted from the low end.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view input) {
    Ipv6 address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Past the end, c returns -1, which no comparison below matches, so it serves as the
    // end-of-input marker.
    auto c = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    auto hex = [](int ch) { return is_ascii_digit(ch) ? ch - '0' : ascii_lower(static_cast<char>(ch)) - 'a' + 10; };

    // A leading ':' must be followed by a second one. Both piece_index and compress become 1 here.
    if (c(p) == ':') {
        if (c(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (c(p) != -1) {
        if (piece_index == 8) return std::nullopt;
        // This colon is the second of a "::", since the previous piece consumed the first; a
        // second "::" in one address fails.
        if (c(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits form a piece. A fifth digit is then neither ':', '.' nor the
        // end, so the address fails.
        while (length < 4 && is_ascii_hex_digit(c(p))) {
            value = value * 0x10 + static_cast<unsigned>(hex(c(p)));
            ++p;
            ++length;
        }
        if (c(p) == '.') {
            // An IPv4 address in the last two pieces, as in "::ffff:192.0.2.1".
            if (length == 0) return std::nullopt;
            // Rewinds to the start of the piece so its digits are read again as the first decimal
            // IPv4 number.
            p -= length;
            // The embedded IPv4 address needs two free pieces.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(c(p))) return std::nullopt;
                while (is_ascii_digit(c(p))) {
                    const int number = c(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;  // no leading zeros
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Each decimal byte shifts into the current piece; after the second and fourth
                // bytes the code moves to the next piece.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (c(p) == ':') {
            ++p;
            // A single trailing ':' as in "1:" fails, while "1::" reaches the compress branch
            // above.
            if (c(p) == -1) return std::nullopt;
        } else if (c(p) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces after the "::" to the end. For "1::2", piece_index is 2 and compress is 1,
    // so one swap turns {1,2,0,...} into {1,0,0,0,0,0,0,2}.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// RFC 5952 form: lower-case hex, the first longest run of two or more zero pieces written "::".
std::string serialize_ipv6(const Ipv6& address) {
    std::optional<std::size_t> compress;
    // Starting at 1 with a strict > means a lone zero piece is never compressed, and of two
    // equally long runs the first wins.
    std::size_t longest = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) ++end;
        if (end - i > longest) {
            compress = i;
            longest = end - i;
        }
        i = end;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (compress && i == *compress) {
            // At index 0 the full "::" is written. Elsewhere the previous piece has already
            // written a ':', so {1,0,0,2,0,0,0,0} becomes "1::2:0:0:0:0".
            out += i == 0 ? "::" : ":";
            i += longest - 1;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Leading zero digits are dropped, but a zero piece still prints "0".
            if (digit != 0 || started || shift == 0) {
                out.push_back(digits[digit]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

Result<Host> parse_opaque_host(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return fail("invalid host character");
        append_encoded(out, c, EncodeSet::c0_control);
    }
    // An opaque host may be empty, giving an empty-kind host; the non-opaque path fails on empty
    // input instead.
    return Host{out.empty() ? HostKind::empty : HostKind::opaque, std::move(out)};
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view input) {
    // No transformation can remove an ASCII code point, so one that no domain may hold fails
    // now; this also keeps NUL away from libidn2's C strings.
    for (char c : input) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail("invalid domain character");
    }
    std::string result;
    result.reserve(input.size());
    std::size_t label_start = 0;
    // The loop runs to i == size and treats the end as a separator so the last label is flushed.
    // Empty labels are copied as they are, so "a..b" stays "a..b" and "a." stays "a.".
    for (std::size_t i = 0; i <= input.size();) {
        const std::size_t sep = i < input.size() ? separator_length(input, i) : 1;
        if (sep == 0) {
            ++i;
            continue;
        }
        const std::string_view label = input.substr(label_start, i - label_start);
        // Plain ASCII labels are only lower-cased; anything non-ASCII or ACE-prefixed goes through
        // libidn2.
        if (is_ascii(label) && !starts_with_ace_prefix(label)) {
            for (char c : label) result.push_back(ascii_lower(c));
        } else {
            auto ascii = label_to_ascii(label);
            if (!ascii) return ascii;
            result += *ascii;
        }
        if (i < input.size()) result.push_back('.');
        i += sep;
        label_start = i;
    }
    // Only empty input gets here, since even "." yields ".".
    if (result.empty()) return fail("invalid domain name");
    // The same check runs on the converted text, which includes libidn2's output.
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail("invalid domain character");
    }
    return result;
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
    // The bracket test comes before the opaque test, so both kinds of host accept IPv6 literals.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return fail("invalid IPv6 address");
        return Host{HostKind::ipv6, serialize_ipv6(*address)};
    }
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return fail("empty host");

    // Escapes are decoded before domain mapping, so "%41" becomes "A" and then "a".
    const std::string domain = percent_decode(input);
    // Bytes that are not UTF-8 would decode to U+FFFD, which no domain may hold.
    if (!is_valid_utf8(domain)) return fail("invalid domain name");
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return fail(ascii.error());
    // A numeric last label forces IPv4 parsing with no fallback to a domain, so "foo.0x1f" fails
    // as an invalid IPv4 address.
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) return fail("invalid IPv4 address");
        return Host{HostKind::ipv4, serialize_ipv4(*address)};
    }
    return Host{HostKind::domain, std::move(*ascii)};
}

}  // namespace vanu::url
