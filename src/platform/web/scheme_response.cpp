/*
 * Finishes a custom-scheme request with a response that carries a status, a content type and
 * headers. The bytes overload wraps its buffer in a memory stream and takes the buffer's size as
 * the length, then hands off to the stream overload. The stream overload sets the type twice, as
 * WebKit's content type and as a Content-Type header, adds Content-Length, appends extra headers,
 * and finishes the request.
 */
#include "platform/web/scheme_response.h"

#include <webkit2/webkit2.h>

namespace vanu::platform {

void answer_scheme_request(WebKitURISchemeRequest* request, unsigned status, GBytes* bytes, const std::string& mime,
                           const std::vector<std::pair<std::string, std::string>>& extra_headers) {
    // The stream holds its own reference to the bytes; g_autoptr drops this function's reference
    // to the stream after the hand-off.
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    answer_scheme_request(request, status, stream, static_cast<std::int64_t>(g_bytes_get_size(bytes)), mime,
                          extra_headers);
}

void answer_scheme_request(WebKitURISchemeRequest* request, unsigned status, GInputStream* stream, std::int64_t length,
                           const std::string& mime,
                           const std::vector<std::pair<std::string, std::string>>& extra_headers) {
    // g_autoptr releases the local reference once the request is finished with it.
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
    // Extra headers are appended, not set, so a name already present, such as Content-Type, ends
    // up with two values.
    for (const auto& [name, value] : extra_headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace vanu::platform
