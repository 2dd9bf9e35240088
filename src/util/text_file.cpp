/*
 * Reads whole text files through GLib and checks that they are UTF-8. It also resolves a relative
 * name inside a folder after following symlinks, refusing results that escape it, and checks
 * locale folder names.
 */
#include "util/text_file.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>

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

Result<std::string> file_inside(const std::string& folder, const std::string& relative) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return fail("not found");
    // `relative_path()` strips any root, so an absolute "/etc/x" is looked up as "etc/x" under the
    // folder. `canonical` resolves ".." and symlinks, and fails for a path that does not exist.
    const fs::path real = fs::canonical(root / fs::path(relative).relative_path(), ec);
    if (ec || !fs::is_regular_file(real, ec)) return fail("not found");
    // Compares whole path components, not characters. A root of "/a/b" accepts "/a/b/c.txt" but
    // not "/a/bc/x", where the components "b" and "bc" differ.
    const auto [end, rest] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (end != root.end() || real == root) return fail("outside the folder");
    return real.string();
}

bool is_locale_tag(std::string_view name) {
    // The 64-byte cap and the character set leave no room for "/", "." or "..".
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace vanu
