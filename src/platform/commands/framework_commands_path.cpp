// "plugin:path|...": path arithmetic for pages and the user's and application's folders.
#include <glib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/commands/command_table.h"
#include "platform/commands/framework_commands.h"
#include "platform/desktop/folders.h"
#include "util/proc_self.h"
#include "util/url_encode.h"

namespace vanu::platform {
namespace {

namespace fs = std::filesystem;

// Set by install_path_commands before the table is installed; the application folders are named
// after it.
std::string g_identifier = "vanu";

// Turns a failed folder lookup into no folder and drops its error text.
std::optional<std::string> found(const Result<std::string>& folder) {
    if (!folder) return std::nullopt;
    return *folder;
}

// GLib returns null when the user has no such special folder configured.
std::optional<std::string> special(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    if (!dir) return std::nullopt;
    return std::string(dir);
}

std::string under(const std::string& base, const std::string& name) { return (fs::path(base) / name).string(); }

// The folders pages can name by number in resolve_directory.
std::optional<std::string> base_directory(std::uint64_t id) {
    // An unknown id, or a folder the system lacks, gives no value, which resolve_directory
    // refuses. Ids 4 and 5 map to the same user data folder.
    switch (id) {
        case 1: return special(G_USER_DIRECTORY_MUSIC);
        case 2: return std::string(g_get_user_cache_dir());
        case 3: return std::string(g_get_user_config_dir());
        case 4:
        case 5: return std::string(g_get_user_data_dir());
        case 6: return special(G_USER_DIRECTORY_DOCUMENTS);
        case 7: return found(download_folder());
        case 8: return special(G_USER_DIRECTORY_PICTURES);
        case 9: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
        case 10: return special(G_USER_DIRECTORY_VIDEOS);
        case 11: {
            // The folder that holds the running executable; an empty path means the executable
            // could not be read.
            std::string exe = self_executable_path();
            if (exe.empty()) return std::nullopt;
            return fs::path(exe).parent_path().string();
        }
        case 12: return std::string(g_get_tmp_dir());
        case 13: return found(app_config_folder(g_identifier));
        case 14: return found(app_data_folder(g_identifier));
        case 15: return found(app_local_data_folder(g_identifier));
        case 16: return found(app_cache_folder(g_identifier));
        case 17: {
            auto data = app_data_folder(g_identifier);
            if (!data) return std::nullopt;
            // Derived rather than looked up: if the application data folder is D, this answers
            // D/logs.
            return join_path(*data, "logs");
        }
        case 18: return special(G_USER_DIRECTORY_DESKTOP);
        case 19: {
            const char* bin = g_getenv("XDG_BIN_HOME");
            // An empty XDG_BIN_HOME counts as unset and falls back to ~/.local/bin.
            return bin && *bin ? std::string(bin) : under(under(g_get_home_dir(), ".local"), "bin");
        }
        case 20: return under(g_get_user_data_dir(), "fonts");
        case 21: return found(home_folder());
        case 22: return std::string(g_get_user_runtime_dir());
        case 23: return special(G_USER_DIRECTORY_TEMPLATES);
        default: return std::nullopt;
    }
}

// Lexical only, with no file system access, so symbolic links are not followed. An empty input or
// result becomes ".", as with "a/..".
std::string normalized(const std::string& path) {
    if (path.empty()) return ".";
    std::string out = fs::path(path).lexically_normal().string();
    return out.empty() ? "." : out;
}

// Empty parts are skipped, and a slash is added only where the text so far lacks one. A later
// absolute part is appended rather than starting over: ["/a", "/b"] gives "/a//b", which
// normalizes to "/a/b".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return normalized(out);
}

// Starts from the process's current working folder, so relative parts resolve against it: ["x",
// "/y", "z"] gives "/y/z".
std::string resolved(const std::vector<std::string>& parts) {
    g_autofree gchar* cwd = g_get_current_dir();
    fs::path out = cwd;
    for (const auto& part : parts)
        if (!part.empty()) out /= part;  // an absolute part starts over
    std::string text = out.lexically_normal().string();
    // lexically_normal keeps a trailing separator, as in ["/a/b", ".."] giving "/a/". It is
    // dropped here, except for the root "/".
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A lone "/" is kept so the root stays a path; "a//" becomes "a".
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The path commands answer a text: the path, as a JSON string. Folder names are bytes, not always
// UTF-8 (the working folder, home, an XDG folder): what is not reads as U+FFFD.
CommandAnswer path_answer(const std::string& path) {
    return CommandAnswer::value(nlohmann::json(url::to_valid_utf8(path)).dump());
}

CommandAnswer resolve_directory(const CommandInput& in) {
    auto directory = in.args.unsigned_integer("directory");
    if (!directory) return fail(directory.error());
    auto path = in.args.optional_text("path");
    if (!path) return fail(path.error());
    auto base = base_directory(*directory);
    if (!base) return fail("This folder is not known on this system");
    // An absent, null or empty path answers the base folder itself. Otherwise the path is appended
    // and normalized, so an absolute path replaces the base.
    return path_answer(*path && !(*path)->empty() ? normalized(under(*base, **path)) : *base);
}

CommandAnswer resolve(const CommandInput& in) {
    auto paths = in.args.texts("paths");
    if (!paths) return fail(paths.error());
    return path_answer(resolved(*paths));
}

CommandAnswer join(const CommandInput& in) {
    auto paths = in.args.texts("paths");
    if (!paths) return fail(paths.error());
    return path_answer(joined(*paths));
}

// A row that reads the "path" argument and answers what `work` makes of it.
template <class Work>
std::function<CommandAnswer(const CommandInput&)> on_path(Work work) {
    return [work](const CommandInput& in) -> CommandAnswer {
        auto path = in.args.text("path");
        if (!path) return fail(path.error());
        return work(*path);
    };
}

CommandAnswer dirname(const std::string& path) {
    fs::path p = without_trailing_slash(path);
    // Trailing slashes are stripped first, so "/a/b/" answers "/a". The root "/" and a bare name
    // such as "file" have no parent.
    if (!p.has_parent_path() || p == p.root_path()) return fail("The path has no parent folder");
    return path_answer(p.parent_path().string());
}

CommandAnswer extname(const std::string& path) {
    std::string extension = fs::path(without_trailing_slash(path)).extension().string();
    // The extension includes its dot, so "a." gives "." and is refused, while "a.tar.gz" answers
    // "gz".
    if (extension.size() < 2) return fail("The path has no extension");
    return path_answer(extension.substr(1));
}

CommandAnswer basename(const CommandInput& in) {
    auto path = in.args.text("path");
    if (!path) return fail(path.error());
    auto ext = in.args.optional_text("ext");
    if (!ext) return fail(ext.error());
    std::string base = fs::path(without_trailing_slash(*path)).filename().string();
    // "/" and "" have no file name to give.
    if (base.empty() || base == "/") return fail("The path has no file name");
    // The suffix is removed only when it is shorter than the name: "a.txt" with ext ".txt" gives
    // "a", while ".txt" with the same ext stays ".txt".
    if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() &&
        base.compare(base.size() - (*ext)->size(), std::string::npos, **ext) == 0)
        base.resize(base.size() - (*ext)->size());
    return path_answer(base);
}

}  // namespace

void install_path_commands(std::string identifier) {
    // Stored before the table is installed, so folder ids 13 to 17 use this identifier.
    g_identifier = std::move(identifier);
    set_plugin_command_handler(
        "path",
        command_table("plugin:path|",
                      {
                          {"resolve_directory", resolve_directory},
                          {"resolve", resolve},
                          {"join", join},
                          {"normalize", on_path([](const std::string& path) { return path_answer(normalized(path)); })},
                          {"dirname", on_path(dirname)},
                          {"extname", on_path(extname)},
                          {"basename", basename},
                          {"is_absolute", on_path([](const std::string& path) {
                               // Decided by the path text alone, without checking the file system.
                               return CommandAnswer::boolean(fs::path(path).is_absolute());
                           })},
                      }));
}

void install_framework_commands(FrameworkCommandOptions options) {
    install_window_commands();
    install_webview_commands();
    install_shell_commands();
    install_path_commands(std::move(options.identifier));
}

}  // namespace vanu::platform
