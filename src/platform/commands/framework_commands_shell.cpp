// "plugin:shell|open": hands a web, mail or telephone address to the desktop's default program.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cctype>
#include <memory>

#include "platform/commands/command_table.h"
#include "platform/commands/framework_commands.h"
#include "util/mailto.h"

namespace vanu::platform {
namespace {

// Pages may open only these: anything else (file:, a .desktop file, a custom scheme) would let a
// page start arbitrary programs on the desktop.
bool is_openable(const std::string& target) {
    const char* raw_scheme = g_uri_peek_scheme(target.c_str());
    if (!raw_scheme) return false;
    std::string scheme = raw_scheme;
    if (scheme == "mailto" || scheme == "tel") return true;
    if (scheme != "http" && scheme != "https") return false;
    g_autoptr(GUri) uri = g_uri_parse(target.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* host = g_uri_get_host(uri);
    return host && *host;
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CommandReply> reply(static_cast<CommandReply*>(data));
    g_autoptr(GError) error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        reply->resolve_null();
    } else {
        reply->reject(std::string("Failed to open the address: ") + (error ? error->message : "unknown error"));
    }
}

CommandAnswer open(const CommandInput& in) {
    auto path = in.args.text("path");
    if (!path) return fail(path.error());
    auto with = in.args.optional_text("with");
    if (!with) return fail(with.error());
    if (*with) return fail("Opening with a chosen program is not allowed");
    if (!is_openable(*path)) return fail("Only http, https, mailto and tel addresses can be opened");
    // Mail programs act on more fields than a mail link needs, some attaching a named local file.
    const std::string target = mailto::mail_fields_only(*path);
    GdkDisplay* display = gdk_display_get_default();
    g_autoptr(GdkAppLaunchContext) context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    g_app_info_launch_default_for_uri_async(target.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
                                            on_launched, new CommandReply(in.reply));
    return CommandAnswer::later();
}

}  // namespace

void install_shell_commands() { set_plugin_command_handler("shell", command_table("plugin:shell|", {{"open", open}})); }

}  // namespace vanu::platform
