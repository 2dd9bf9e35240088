#include "util/text_file.h"

#include <glib.h>

namespace vanu {

Result<std::string> read_text_file(const std::string& path) {
    g_autofree gchar* contents = nullptr;
    gsize length = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        return fail(missing ? "not found" : error->message);
    }
    std::string text(contents, length);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace vanu
