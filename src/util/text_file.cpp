#include "util/text_file.h"

#include <glib.h>

namespace vanu {

Result<std::string> read_text_file(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        std::string message = missing ? "not found" : error->message;
        g_error_free(error);
        return fail(message);
    }
    std::string text(contents, length);
    g_free(contents);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace vanu
