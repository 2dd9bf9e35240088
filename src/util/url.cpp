/*
 * Parses text into a URL record by the URL standard's basic parser and serializes it back.
 * `parse_url` first trims the input and removes tab and newline bytes. `Parser::run` then walks
 * the result one byte at a time through a state machine, filling a `UrlRecord` and resolving
 * against an optional base record. `Url` members read that record for href, origin and the
 * component getters. `tuple_origin` gives the scheme, host and port used both by `origin()` and by
 * `same_origin`. Blob URLs take the origin of the http or https URL inside them.
 */
#include "util/url.h"

#include <utility>

#include "util/url_encode.h"
#include "util/url_host.h"

namespace vanu::url {

namespace {

using Segments = std::vector<std::string>;

// Returned by `at` for any position outside the input, including the -1 used to restart and the
// one-past-end position.
constexpr int kEof = -1;

// ASCII-only case folding, enough for the percent-encoded dot forms matched below.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// "%2e" and "%2E" both count as a dot, so "/a/%2e%2E/b" collapses like "/a/../b".
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// "|" is accepted as an old spelling of the drive colon; the path state rewrites it to ":".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// "c:" alone, "c:/x" and "c:?q" start with a drive letter, but "c:x" does not, so it is read as an
// ordinary segment.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// "Remove any leading and trailing C0 control or space" and "remove all ASCII tab or newline",
// after reading the bytes as UTF-8.
std::string preprocess(std::string_view raw) {
    // Every byte up to 0x20 counts as C0 control or space; bytes at 0x80 and above compare above
    // 0x20 and are kept.
    std::size_t begin = 0;
    std::size_t end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = raw[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    // Invalid UTF-8 is repaired before parsing, so the percent-encoding later sees only whole
    // characters.
    if (!is_valid_utf8(out)) out = to_valid_utf8(out);
    return out;
}

// The basic URL parser's state machine, run without a state override. It works on UTF-8 bytes:
// every character it branches on is ASCII, and the percent-encode sets escape every byte of a
// non-ASCII character, so this matches the standard's walk over code points.
class Parser {
public:
    // The parser keeps only a view of the input, so the text must outlive `run()`; `parse_url`
    // holds it in a local for that reason.
    Parser(std::string_view input, const Url* base) : input_(input), base_(base ? &base->record : nullptr) {}

    Result<Url> run();

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    // Reads a byte as unsigned, so non-ASCII bytes never collide with `kEof`.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && i < size() ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]) : kEof;
    }
    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
    // The text after the current character.
    std::string_view remaining() const {
        // Empty both at the last character and at end of input; the scheme and authority states
        // use it to peek one character ahead.
        return pointer_ + 1 < size() ? input_.substr(static_cast<std::size_t>(pointer_ + 1)) : std::string_view{};
    }
    // The text from the current character on.
    std::string_view rest() const {
        if (pointer_ < 0 || pointer_ >= size()) return {};
        return input_.substr(static_cast<std::size_t>(pointer_));
    }
    bool special() const { return special_; }
    // `special_` must follow every scheme change, because the host, port, path and query states
    // branch on it.
    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        special_ = is_special_scheme(url_.scheme);
    }
    // The list path. Only a hand-made base can bring an opaque path here (a special scheme with an
    // opaque path); it is then read as an empty list rather than trusted.
    Segments& segments() {
        if (!std::holds_alternative<Segments>(url_.path)) url_.path = Segments{};
        return std::get<Segments>(url_.path);
    }
    void copy_base_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }
    void shorten_path() {
        Segments& path = segments();
        if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    std::string_view input_;
    const UrlRecord* base_;
    UrlRecord url_;
    bool special_ = false;
    std::ptrdiff_t pointer_ = 0;
};

// The loop reads one byte per step and then advances. A state that sets `--pointer_` hands the
// same byte to the next state, and `++pointer_` skips one. At `size()`, `c` is `kEof` and is
// handled once; the loop then ends unless a state stepped back, in which case EOF is handled again
// by the new state.
Result<Url> Parser::run() {
    State state = State::scheme_start;
    std::string buffer;
    // `at_sign_seen` and `password_token_seen` keep userinfo splitting right across several "@";
    // `inside_brackets` lets an IPv6 host hold colons.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    for (;; ++pointer_) {
        const int c = at(pointer_);
        switch (state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    // Without a letter there is no scheme; the first byte goes to no_scheme
                    // unread.
                    --pointer_;
                }
                break;

            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    set_scheme(std::move(buffer));
                    buffer.clear();
                    if (url_.scheme == "file") {
                        state = State::file;
                    } else if (special() && base_ && base_->scheme == url_.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special()) {
                        state = State::special_authority_slashes;
                    } else if (remaining().starts_with('/')) {
                        state = State::path_or_authority;
                        ++pointer_;
                    } else {
                        url_.path = std::string();
                        state = State::opaque_path;
                    }
                } else {
                    // Not a scheme after all: read the whole input again as a relative URL.
                    buffer.clear();
                    state = State::no_scheme;
                    // Set to -1 so the loop's increment restarts at byte 0. "foo/bar" reaches "/"
                    // here and is read again as a relative URL.
                    pointer_ = -1;
                }
                break;

            case State::no_scheme:
                // Against a base with an opaque path, only a fragment-only input such as "#x"
                // resolves; it keeps the base's path and query.
                if (!base_ || (std::holds_alternative<std::string>(base_->path) && c != '#')) {
                    return fail("relative URL without a base");
                }
                if (std::holds_alternative<std::string>(base_->path)) {
                    set_scheme(base_->scheme);
                    url_.path = base_->path;
                    url_.query = base_->query;
                    url_.fragment = std::string();
                    state = State::fragment;
                } else if (base_->scheme != "file") {
                    state = State::relative;
                    --pointer_;
                } else {
                    state = State::file;
                    --pointer_;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    state = State::relative;
                    --pointer_;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::relative:
                // From here the result takes the base's scheme, since the input had none of its
                // own.
                set_scheme(base_->scheme);
                // Two branches, as the standard writes the steps.
                if (c == '/') {  // NOLINT(bugprone-branch-clone)
                    state = State::relative_slash;
                } else if (special() && c == '\\') {
                    state = State::relative_slash;
                } else {
                    copy_base_authority();
                    url_.path = base_->path;
                    url_.query = base_->query;
                    // "?q" keeps the base path with a new query; "#f" keeps the base query too.
                    // Any other byte drops the query and the last path segment and reparses as a
                    // path. At EOF the result is the base without its fragment.
                    if (c == '?') {
                        url_.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment = std::string();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        shorten_path();
                        state = State::path;
                        --pointer_;
                    }
                }
                break;

            case State::relative_slash:
                // "//" starts a new authority; a single "/x" keeps the base's authority and builds
                // the path from scratch.
                if (special() && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_base_authority();
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::special_authority_slashes:
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    // Both branches lead to the same state, so "http:example.com" without slashes
                    // still reaches the authority.
                    state = State::special_authority_ignore_slashes;
                    --pointer_;
                }
                break;

            // Any number of "/" and "\" before the authority is skipped.
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer_;
                }
                break;

            case State::authority:
                if (c == '@') {
                    // Everything so far was userinfo; a second "@" belongs to it too.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ":" separates the username from the password; later ones
                        // are encoded into the password.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url_.password : url_.username, b, EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail("empty host");
                    // Steps back over the buffered host text so that, after the loop's increment,
                    // the host state rereads it from its first byte. For "ex.com/" the pointer
                    // moves from "/" to just before "e".
                    pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("empty host");
                    // The second argument is true for non-special schemes, which take a different
                    // host parse.
                    auto host = parse_host(buffer, !special());
                    if (!host) return fail(host.error());
                    url_.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    --pointer_;
                    // Special schemes need a host; an empty one is refused here rather than handed
                    // to `parse_host`.
                    if (special() && buffer.empty()) return fail("empty host");
                    auto host = parse_host(buffer, !special());
                    if (!host) return fail(host.error());
                    url_.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (!buffer.empty()) {
                        unsigned long port = 0;
                        for (char d : buffer) {
                            // The limit is checked after each digit, so a long run of digits fails
                            // before it can wrap around.
                            port = port * 10 + static_cast<unsigned long>(d - '0');
                            if (port > 65535) return fail("invalid port number");
                        }
                        if (default_port(url_.scheme) == port) {
                            url_.port.reset();
                        } else {
                            url_.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer_;
                } else {
                    return fail("invalid port number");
                }
                break;

            case State::file:
                set_scheme("file");
                // A file URL always has a host, empty until a base or a file host sets one.
                url_.host = Host{};
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base_ && base_->scheme == "file") {
                    url_.host = base_->host;
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment = std::string();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        // An input starting with a drive letter replaces the whole base path
                        // instead of resolving against its directory.
                        if (!starts_with_windows_drive_letter(rest())) {
                            shorten_path();
                        } else {
                            url_.path = Segments{};
                        }
                        state = State::path;
                        --pointer_;
                    }
                } else {
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base_ && base_->scheme == "file") {
                        url_.host = base_->host;
                        const auto* base_path = std::get_if<Segments>(&base_->path);
                        if (!starts_with_windows_drive_letter(rest()) && base_path && !base_path->empty() &&
                            is_normalized_windows_drive_letter((*base_path)[0])) {
                            segments().push_back((*base_path)[0]);
                        }
                    }
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer_;
                    // In the drive-letter case the buffer is not cleared, so the path state pushes
                    // it as the first segment.
                    if (is_windows_drive_letter(buffer)) {
                        // "file://c:/" names a drive, not a host; the buffer becomes the first segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url_.host = Host{};
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return fail(host.error());
                        if (host->kind == HostKind::domain && host->text == "localhost") host.value() = Host{};
                        url_.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::path_start:
                if (special()) {
                    state = State::path;
                    // Special URLs consume one leading slash or backslash here. A non-special URL
                    // at EOF with nothing after the host keeps an empty path list.
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    url_.query = std::string();
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment = std::string();
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --pointer_;
                }
                break;

            case State::path: {
                const bool slash = c == '/' || (special() && c == '\\');
                if (c == kEof || slash || c == '?' || c == '#') {
                    if (is_double_dot_segment(buffer)) {
                        shorten_path();
                        // A dot segment that ends the path leaves an empty last segment, keeping
                        // the trailing slash: "/a/.." gives "/" and "/a/." gives "/a/".
                        if (!slash) segments().emplace_back();
                    } else if (is_single_dot_segment(buffer)) {
                        if (!slash) segments().emplace_back();
                    } else {
                        // Only the first segment of a file path counts as a drive, and its "|"
                        // becomes ":".
                        if (url_.scheme == "file" && segments().empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        segments().push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url_.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment = std::string();
                        state = State::fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<char>(c), EncodeSet::path);
                }
                break;
            }

            case State::opaque_path:
                if (c == '?') {
                    url_.query = std::string();
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment = std::string();
                    state = State::fragment;
                } else if (c != kEof) {
                    // An opaque path encodes only C0 controls and above, unlike the stricter
                    // list-path set.
                    append_encoded(std::get<std::string>(url_.path), static_cast<char>(c), EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (c == '#') {
                    url_.fragment = std::string();
                    state = State::fragment;
                } else if (c != kEof) {
                    append_encoded(*url_.query, static_cast<char>(c),
                                   special() ? EncodeSet::special_query : EncodeSet::query);
                }
                break;

            case State::fragment:
                if (c != kEof) append_encoded(*url_.fragment, static_cast<char>(c), EncodeSet::fragment);
                break;
        }

        // Runs after the EOF step; a state that stepped back below `size()` keeps the loop going.
        if (pointer_ >= size()) break;
    }
    return Url{std::move(url_)};
}

std::string serialize_path(const UrlRecord& record) {
    // An opaque path is returned as stored. A list path gives "/" before each segment, and an
    // empty list gives "".
    if (const auto* opaque = std::get_if<std::string>(&record.path)) return *opaque;
    std::string out;
    for (const std::string& segment : std::get<Segments>(record.path)) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// The scheme, host and port of a tuple origin; URLs with an opaque origin have none.
struct TupleOrigin {
    std::string scheme;
    Host host;
    std::optional<std::uint16_t> port;

    // Defaulted equality compares scheme, host and port; `same_origin` relies on it.
    bool operator==(const TupleOrigin&) const = default;
};

std::optional<TupleOrigin> tuple_origin(const UrlRecord& record) {
    const std::string& scheme = record.scheme;
    if (scheme == "blob") {
        // A blob: URL made by a page carries that page's URL in its path.
        auto inner = parse_url(serialize_path(record));
        if (!inner || (inner->record.scheme != "http" && inner->record.scheme != "https")) return std::nullopt;
        return tuple_origin(inner->record);
    }
    // Every scheme outside this list, file included, has an opaque origin.
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        if (!record.host) return std::nullopt;
        return TupleOrigin{scheme, *record.host, record.port};
    }
    return std::nullopt;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

Result<Url> parse_url(std::string_view input, const Url* base) {
    // `prepared` must stay alive while the parser runs, because the parser only views it.
    const std::string prepared = preprocess(input);
    return Parser(prepared, base).run();
}

std::string Url::href() const {
    std::string out = record.scheme;
    out.push_back(':');
    if (record.host) {
        out += "//";
        // The "@" is written whenever either part is non-empty, so a password without a username
        // gives ":p@".
        if (!record.username.empty() || !record.password.empty()) {
            out += record.username;
            if (!record.password.empty()) {
                out.push_back(':');
                out += record.password;
            }
            out.push_back('@');
        }
        out += record.host->text;
        if (record.port) {
            out.push_back(':');
            out += std::to_string(*record.port);
        }
    } else if (const auto* segments = std::get_if<Segments>(&record.path);
               segments && segments->size() > 1 && (*segments)[0].empty()) {
        // Without this "/." a path starting with an empty segment would read back as a host.
        out += "/.";
    }
    out += serialize_path(record);
    if (record.query) {
        out.push_back('?');
        out += *record.query;
    }
    if (record.fragment) {
        out.push_back('#');
        out += *record.fragment;
    }
    return out;
}

std::string Url::origin() const {
    const auto tuple = tuple_origin(record);
    // An opaque origin serializes as the text "null".
    if (!tuple) return "null";
    std::string out = tuple->scheme + "://" + tuple->host.text;
    if (tuple->port) {
        out.push_back(':');
        out += std::to_string(*tuple->port);
    }
    return out;
}

std::string Url::protocol() const { return record.scheme + ":"; }

std::string Url::host() const {
    if (!record.host) return {};
    if (!record.port) return record.host->text;
    return record.host->text + ":" + std::to_string(*record.port);
}

std::string Url::hostname() const { return record.host ? record.host->text : std::string(); }

std::string Url::port() const { return record.port ? std::to_string(*record.port) : std::string(); }

std::string Url::pathname() const { return serialize_path(record); }

std::string Url::search() const {
    // An empty query serializes as "" rather than "?", as does an empty fragment below.
    if (!record.query || record.query->empty()) return {};
    return "?" + *record.query;
}

std::string Url::hash() const {
    if (!record.fragment || record.fragment->empty()) return {};
    return "#" + *record.fragment;
}

std::optional<std::string> Url::host_name() const {
    if (!record.host) return std::nullopt;
    return record.host->text;
}

std::optional<std::uint16_t> Url::effective_port() const {
    // An explicit port first, then the scheme default; for example, a file URL has neither and
    // gives nothing.
    if (record.port) return record.port;
    return default_port(record.scheme);
}

bool Url::is_special() const { return is_special_scheme(record.scheme); }

bool same_origin(const Url& a, const Url& b) {
    const auto origin_a = tuple_origin(a.record);
    // Opaque origins never match, not even a URL with itself.
    return origin_a && origin_a == tuple_origin(b.record);
}

}  // namespace vanu::url
