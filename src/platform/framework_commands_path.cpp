// "plugin:path|...": path arithmetic for pages and the user's and application's folders.
#include <glib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/folders.h"
#include "platform/framework_commands.h"
#include "platform/framework_commands_args.h"
#include "util/proc_self.h"

namespace vanu::platform {
namespace {

namespace fs = std::filesystem;

// The application identifier used for the app-specific folders in cases 13 to 17;
// install_path_commands replaces it before the path handler is registered.
std::string g_identifier = "vanu";

// A folder lookup that fails becomes none and drops its error text, so resolve_directory answers
// with its one generic rejection.
std::optional<std::string> found(const Result<std::string>& folder) {
    if (!folder) return std::nullopt;
    return *folder;
}

// GLib returns null when this XDG user folder is not configured.
std::optional<std::string> special(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    if (!dir) return std::nullopt;
    return std::string(dir);
}

// Joins with std::filesystem rules, so an absolute name replaces the base: under("/a", "/b") is
// "/b".
std::string under(const std::string& base, const std::string& name) { return (fs::path(base) / name).string(); }

// The folders pages can name by number in resolve_directory.
std::optional<std::string> base_directory(std::uint64_t id) {
    // Numbers outside 1 to 23 give none, and cases 4 and 5 both give the user data folder.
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
            // An empty path means the running executable could not be found, so its folder is
            // unknown.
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
            return join_path(*data, "logs");
        }
        case 18: return special(G_USER_DIRECTORY_DESKTOP);
        case 19: {
            const char* bin = g_getenv("XDG_BIN_HOME");
            // An unset or empty XDG_BIN_HOME falls back to .local/bin under the home folder.
            return bin && *bin ? std::string(bin) : under(under(g_get_home_dir(), ".local"), "bin");
        }
        case 20: return under(g_get_user_data_dir(), "fonts");
        case 21: return found(home_folder());
        case 22: return std::string(g_get_user_runtime_dir());
        case 23: return special(G_USER_DIRECTORY_TEMPLATES);
        default: return std::nullopt;
    }
}

std::string normalized(const std::string& path) {
    // An empty path counts as the current folder; for example, "a/./b/../c" normalizes to "a/c".
    if (path.empty()) return ".";
    std::string out = fs::path(path).lexically_normal().string();
    return out.empty() ? "." : out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        // Empty parts are skipped, and a slash is added only when the text so far lacks one, so a
        // later absolute part does not start over. Joining "a" and "/b" gives "a//b", which
        // normalizes to "a/b".
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return normalized(out);
}

std::string resolved(const std::vector<std::string>& parts) {
    // g_autofree frees the GLib-allocated current folder when the function returns.
    g_autofree gchar* cwd = g_get_current_dir();
    fs::path out = cwd;
    for (const auto& part : parts)
        if (!part.empty()) out /= part;  // an absolute part starts over
    std::string text = out.lexically_normal().string();
    // Normalizing can leave a trailing slash, for example "/a/b/.." becomes "/a/"; it is dropped
    // here, except for the root "/".
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Strips every trailing slash but keeps a lone root slash, so "/a/b//" gives "/a/b" and "///"
// gives "/".
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Encodes the value as a quoted and escaped JSON string, the form that reply.resolve sends to the
// page.
std::string json_text(const std::string& value) { return nlohmann::json(value).dump(); }

bool handle_path_command(const CommandCall& call, const CommandReply& reply) {
    // The command name is the part after the first '|'. With no '|', find gives npos, npos + 1
    // wraps to 0, and the whole command is used.
    const std::string name = call.command.substr(call.command.find('|') + 1);
    CommandArgs args(call);
    // Sends a successful result as a JSON string, or its error as a rejection.
    auto answer_text = [&](const Result<std::string>& r) {
        if (r)
            reply.resolve(json_text(*r));
        else
            reply.reject(r.error());
    };

    if (name == "resolve_directory") {
        auto directory = args.unsigned_integer("directory");
        // The comma form rejects the call and still returns true, which marks the command as
        // handled.
        if (!directory) return reply.reject(directory.error()), true;
        auto path = args.optional_text("path");
        if (!path) return reply.reject(path.error()), true;
        auto base = base_directory(*directory);
        if (!base) return reply.reject("This folder is not known on this system"), true;
        // A missing, null or empty path answers the base folder itself, unnormalized; otherwise
        // base and path are joined and then normalized.
        answer_text(*path && !(*path)->empty() ? normalized(under(*base, **path)) : *base);
    } else if (name == "resolve" || name == "join") {
        auto paths = args.texts("paths");
        if (!paths) return reply.reject(paths.error()), true;
        answer_text(name == "resolve" ? resolved(*paths) : joined(*paths));
    } else if (name == "normalize") {
        auto path = args.text("path");
        if (!path) return reply.reject(path.error()), true;
        answer_text(normalized(*path));
    } else if (name == "dirname") {
        auto path = args.text("path");
        if (!path) return reply.reject(path.error()), true;
        // Trailing slashes are dropped first, so "/a/b/" has the parent "/a" and not "/a/b".
        fs::path p = without_trailing_slash(*path);
        // The root and a bare name such as "file" have no parent folder and are rejected.
        if (!p.has_parent_path() || p == p.root_path()) return reply.reject("The path has no parent folder"), true;
        answer_text(p.parent_path().string());
    } else if (name == "extname") {
        auto path = args.text("path");
        if (!path) return reply.reject(path.error()), true;
        std::string extension = fs::path(without_trailing_slash(*path)).extension().string();
        // extension() includes the dot, so a size under 2 means no extension or a lone trailing
        // dot. For example, "x.tar.gz" answers "gz".
        if (extension.size() < 2) return reply.reject("The path has no extension"), true;
        answer_text(extension.substr(1));
    } else if (name == "basename") {
        auto path = args.text("path");
        if (!path) return reply.reject(path.error()), true;
        auto ext = args.optional_text("ext");
        if (!ext) return reply.reject(ext.error()), true;
        std::string base = fs::path(without_trailing_slash(*path)).filename().string();
        if (base.empty() || base == "/") return reply.reject("The path has no file name"), true;
        // The suffix is cut only when it is shorter than the name: "a.txt" with ext ".txt" gives
        // "a", but ".txt" itself stays whole.
        if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() &&
            base.compare(base.size() - (*ext)->size(), std::string::npos, **ext) == 0)
            base.resize(base.size() - (*ext)->size());
        answer_text(base);
    } else if (name == "is_absolute") {
        auto path = args.text("path");
        if (!path) return reply.reject(path.error()), true;
        // The answer is the bare JSON literal true or false, so it does not go through json_text.
        reply.resolve(fs::path(*path).is_absolute() ? "true" : "false");
    } else {
        // Unknown names return false so the caller can treat the command as not handled.
        return false;
    }
    return true;
}

}  // namespace

void install_path_commands(std::string identifier) {
    // The identifier is stored before the handler is registered, so every path command sees it.
    g_identifier = std::move(identifier);
    set_plugin_command_handler("path", handle_path_command);
}

// Installs the window, web view, shell and path command groups in this order; only the path group
// takes an option.
void install_framework_commands(FrameworkCommandOptions options) {
    install_window_commands();
    install_webview_commands();
    install_shell_commands();
    install_path_commands(std::move(options.identifier));
}

}  // namespace vanu::platform
