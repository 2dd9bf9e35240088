// "plugin:window|..." commands, always on the application's window that holds the calling web view,
// asked through it, so that its record of what was asked stays the one truth.
#include <gtk/gtk.h>

#include <string>

#include "platform/commands/command_table.h"
#include "platform/commands/framework_commands.h"
#include "platform/window/theme.h"
#include "platform/window/window.h"
#include "util/ascii.h"

namespace vanu::platform {
namespace {

// The appearance is process-wide: the dark preference we set, or a dark system theme.
std::string theme_name() {
    g_autofree gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
    std::string name = ascii_lower(theme ? theme : "");
    return prefers_dark_theme() || name.find("dark") != std::string::npos ? "dark" : "light";
}

// The page names its own window; these commands never act on another one, nor on a web view that
// is not in one of the application's windows.
Result<Window*> calling_window(const CommandInput& in) {
    auto label = in.args.optional_text("label");
    if (!label) return fail(label.error());
    if (*label && !(*label)->empty() && **label != in.call.label)
        return fail(argument_error_text(in.call.command, "label", "window commands act on the calling window only"));
    Window* window = Window::from_web_view(in.call.web_view);
    if (!window) return fail("The calling web view is not in a window");
    return window;
}

// A row whose work needs the calling window.
template <class Work>
std::function<CommandAnswer(const CommandInput&)> on_window(Work work) {
    return [work](const CommandInput& in) -> CommandAnswer {
        auto window = calling_window(in);
        if (!window) return fail(window.error());
        return work(in, **window);
    };
}

// A row that acts on the calling window and answers null.
template <class Act>
std::function<CommandAnswer(const CommandInput&)> acting(Act act) {
    return on_window([act](const CommandInput&, Window& window) {
        act(window);
        return CommandAnswer::null();
    });
}

// A row that sets one true-or-false state of the calling window from its "value".
template <class Set>
std::function<CommandAnswer(const CommandInput&)> setting(Set set) {
    return on_window([set](const CommandInput& in, Window& window) -> CommandAnswer {
        auto value = in.args.flag("value");
        if (!value) return fail(value.error());
        set(window, *value);
        return CommandAnswer::null();
    });
}

CommandHandler window_commands() {
    return command_table(
        "plugin:window|",
        {
            // The normal close request, so hide-on-close handlers see it.
            {"close", acting([](Window& w) { w.request_close(); })},
            {"is_fullscreen",
             on_window([](const CommandInput&, Window& w) { return CommandAnswer::boolean(w.is_fullscreen()); })},
            {"maximize", acting([](Window& w) { w.set_maximized(true); })},
            {"minimize", acting([](Window& w) { w.minimize(); })},
            {"toggle_maximize", acting([](Window& w) { w.set_maximized(!w.is_maximized()); })},
            {"set_fullscreen", setting([](Window& w, bool on) { w.set_fullscreen(on); })},
            {"set_resizable", setting([](Window& w, bool on) { w.set_resizable(on); })},
            {"start_dragging", acting([](Window& w) { w.start_dragging(); })},
            {"theme",
             on_window([](const CommandInput&, Window&) { return CommandAnswer::value("\"" + theme_name() + "\""); })},
        });
}

}  // namespace

void install_window_commands() { set_plugin_command_handler("window", window_commands()); }

}  // namespace vanu::platform
