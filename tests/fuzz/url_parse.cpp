// Fuzzes parse_url: no crash on any bytes, and a parsed URL's href() parses back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/url.h"

namespace {

// Checks that href() is a fixed point: its text must parse again, and that parse must give the
// same text. The how argument names which of the three parses produced the URL being reported.
void check_round_trip(const vanu::url::Url& url, std::string_view input, const char* how) {
    const std::string href = url.href();
    auto again = vanu::url::parse_url(href);
    if (!again) {
        std::fprintf(stderr, "%s: href \"%s\" of input \"%.*s\" does not parse: %s\n", how, href.c_str(),
                     static_cast<int>(input.size()), input.data(), again.error().c_str());
        std::abort();
    }
    if (again->href() != href) {
        std::fprintf(stderr, "%s: href \"%s\" of input \"%.*s\" parses to \"%s\"\n", how, href.c_str(),
                     static_cast<int>(input.size()), input.data(), again->href().c_str());
        std::abort();
    }
    // The accessors must not trip over anything the parser produced.
    (void)url.origin();
    (void)url.host();
    (void)url.search();
    (void)url.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each base is parsed once per process. This base has user info, a port, a query and a
    // fragment, so relative inputs exercise keeping or replacing each part.
    static const vanu::url::Url base = vanu::url::parse_url("https://user:pw@example.com:8443/dir/page?q=1#f").value();
    // A file base with a drive-letter path covers resolving inputs against Windows-style file
    // URLs.
    static const vanu::url::Url file_base = vanu::url::parse_url("file:///C:/dir/file").value();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The same input is tried alone and against each base, and every parse that succeeds must
    // round-trip on its own.
    if (auto url = vanu::url::parse_url(input)) check_round_trip(*url, input, "alone");
    if (auto url = vanu::url::parse_url(input, &base)) check_round_trip(*url, input, "against https base");
    if (auto url = vanu::url::parse_url(input, &file_base)) check_round_trip(*url, input, "against file base");
    return 0;
}
