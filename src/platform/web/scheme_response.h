// Answers a request of one of our URL schemes with bytes, their type and optional headers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The engine's own types, declared as it declares them, so this header needs no toolkit include.
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GBytes GBytes;
typedef struct _GInputStream GInputStream;

namespace vanu::platform {

// The type also goes out as a header, with the length, so the page's own fetch() sees what it is
// served with.
void answer_scheme_request(WebKitURISchemeRequest* request, unsigned status, GBytes* bytes, const std::string& mime,
                           const std::vector<std::pair<std::string, std::string>>& extra_headers = {});

// The same with a stream of `length` bytes, which the engine reads as the page consumes it.
void answer_scheme_request(WebKitURISchemeRequest* request, unsigned status, GInputStream* stream, std::int64_t length,
                           const std::string& mime,
                           const std::vector<std::pair<std::string, std::string>>& extra_headers = {});

}  // namespace vanu::platform
