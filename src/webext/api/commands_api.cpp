// commands: each extension's suggested keys bound in one accelerator group that every app window
// carries, so a key acts while an app window has the focus; commands.getAll; and, on a press,
// the extension's popup for the action commands or commands.onCommand for the others.
#include <gtk/gtk.h>

#include <algorithm>

#include "platform/window/menu.h"
#include "util/diagnose.h"
#include "webext/api/api_state.h"
#include "webext/command_keys.h"

namespace vanu::webext {

using nlohmann::json;

// One accelerator group for every extension. `bound` lists each connected closure so an unload can
// disconnect its own; `commands` keeps the parsed manifest commands for getAll, with the keys that
// could not be bound reset.
struct CommandBindings {
    // The data of one closure; the state is held weakly so a press after the state is gone does
    // nothing.
    struct Pressed {
        std::weak_ptr<ApiState> state;
        std::string context_id;
        std::string name;
    };
    struct Bound {
        std::string context_id;
        std::string extension_name;
        std::string command;
        CommandKey key;
        GClosure* closure = nullptr;  // owned by the group
    };
    // Made with the object and dropped in the destructor; copying is deleted so only one owner
    // ever unrefs it.
    GtkAccelGroup* group = gtk_accel_group_new();
    std::vector<Bound> bound;
    std::map<std::string, std::vector<ManifestCommand>> commands;  // by context id; unbound keys cleared

    CommandBindings() = default;
    CommandBindings(const CommandBindings&) = delete;
    CommandBindings& operator=(const CommandBindings&) = delete;
    ~CommandBindings() {
        // Each closure is disconnected before the group goes; the closure's finalizer deletes its
        // Pressed.
        for (const Bound& each : bound) gtk_accel_group_disconnect(group, each.closure);
        g_object_unref(group);
    }
};

namespace {

// The app menu's form of the keys; none for media keys, which no menu item takes.
std::optional<platform::Accelerator> menu_form(const CommandKey& key) {
    if (key.is_media()) return std::nullopt;
    platform::Accelerator out;
    out.ctrl = key.ctrl;
    out.alt = key.alt;
    out.shift = key.shift;
    // Named punctuation becomes its character and a single character is lowercased, so Ctrl+K
    // becomes {ctrl, "k"} and compares equal with the app menu's own accelerators.
    if (key.key == "Comma") {
        out.key = ",";
    } else if (key.key == "Period") {
        out.key = ".";
    } else if (key.key.size() == 1) {
        out.key = std::string(1, static_cast<char>(g_ascii_tolower(key.key[0])));
    } else {
        out.key = key.key;
    }
    return out;
}

bool gtk_keys(const CommandKey& key, guint& keyval, GdkModifierType& modifiers) {
    static const std::map<std::string, std::string> media = {{"MediaNextTrack", "XF86AudioNext"},
                                                             {"MediaPlayPause", "XF86AudioPlay"},
                                                             {"MediaPrevTrack", "XF86AudioPrev"},
                                                             {"MediaStop", "XF86AudioStop"}};
    std::string name;
    // Media keys map to keysym names; the rest go through the menu form and GTK's accelerator
    // syntax.
    if (auto found = media.find(key.key); found != media.end()) {
        name = found->second;
    } else if (auto accelerator = menu_form(key)) {
        name = platform::gtk_accelerator_name(*accelerator);
    }
    // An empty or unknown name leaves keyval 0, which tells the caller the key cannot be bound.
    gtk_accelerator_parse(name.c_str(), &keyval, &modifiers);
    return keyval != 0;
}

// The app menu item that owns the keys, if any.
std::optional<std::string> menu_owner(const CommandKey& key) {
    const platform::Menu* menu = platform::app_menu();
    auto accelerator = menu_form(key);
    // No app menu, or a media key, means no menu item can own the keys.
    if (!menu || !accelerator) return std::nullopt;
    for (const platform::Submenu& submenu : menu->submenus)
        for (const platform::MenuItem& item : submenu.items)
            if (item.accelerator && *item.accelerator == *accelerator) return item.label;
    return std::nullopt;
}

CommandBindings& bindings_of(ApiState& state) {
    // Made lazily, on first use, so a state whose extensions have no commands has none; the unload
    // and tab hooks check for null.
    if (!state.command_bindings) state.command_bindings = std::make_shared<CommandBindings>();
    return *state.command_bindings;
}

void attach_to_window_of(CommandBindings& bindings, WebKitWebView* view) {
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    // A view not in a window yet, or whose toplevel is no GtkWindow, is skipped.
    if (!top || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) return;
    // Without this check the same group would be added to the window again for each of its tabs.
    if (g_slist_find(gtk_accel_groups_from_object(G_OBJECT(top)), bindings.group)) return;
    gtk_window_add_accel_group(GTK_WINDOW(top), bindings.group);
}

void attach_to_app_windows(ApiState& state, Context& context) {
    CommandBindings& bindings = bindings_of(state);
    for (const auto& window : state.windows(context))
        for (const auto& tab : window->tabs())
            if (tab) attach_to_window_of(bindings, tab->web_view());
}

// The tab whose window took the keys, else the active tab of the focused window.
std::shared_ptr<ExtTab> tab_of_window(ApiState& state, Context& context, GObject* window) {
    for (const auto& each : state.windows(context))
        for (const auto& tab : each->tabs()) {
            WebKitWebView* view = tab ? tab->web_view() : nullptr;
            // The first tab found whose view's toplevel is the window GTK reported.
            if (view && G_OBJECT(gtk_widget_get_toplevel(GTK_WIDGET(view))) == window) return tab;
        }
    auto focused = state.focused_window(context);
    return focused ? focused->active_tab() : nullptr;
}

// What the action shows for the tab: its popup set by setPopup, else the manifest's.
std::string popup_for(ApiState& state, Context& context, const std::shared_ptr<ExtTab>& tab) {
    // A string stored for this tab wins, then one stored for every tab (-1); for no tab both
    // lookups use -1.
    auto& values = state.actions[context.unique_identifier()]["popup"].by_tab;
    const int id = tab ? state.controller->tab_id(tab) : -1;
    for (int key : {id, -1})
        if (auto found = values.find(key); found != values.end() && found->second.is_string())
            return found->second.get<std::string>();
    const std::string& page = context.extension().action_popup();
    // An empty answer means the action has no popup.
    return page.empty() ? std::string() : context.url_for(page);
}

void run_command(ApiState& state, Context& context, const std::string& name, GObject* window) {
    auto tab = tab_of_window(state, context, window);
    // Granted before the popup or the event, so either can already act on the tab.
    grant_active_tab(context, tab);  // a shortcut of the extension's own is a user gesture
    json args = json::array();
    std::string event = "commands.onCommand";
    if (is_action_command(name)) {
        const std::string popup = popup_for(state, context, tab);
        // With a popup and a delegate the popup is shown; without a delegate the press ends here
        // with no event.
        if (!popup.empty()) {
            if (auto* delegate = state.controller->delegate()) delegate->show_action_popup(context, popup, tab);
            return;
        }
        // Without a popup the action's click event stands for it, as browsers do.
        event = "action.onClicked";
    } else {
        // onCommand gets the command name first, then the tab; action.onClicked gets only the tab.
        args.push_back(name);
    }
    if (tab) args.push_back(state.tab_json(context, tab));
    std::weak_ptr<ApiState> weak = state.weak_from_this();
    // Captured by value and looked up again by id, since the background may start only later.
    state.when_background_ready(context, [weak, id = context.unique_identifier(), event, args] {
        auto alive = weak.lock();
        auto target = alive ? alive->controller->context_for_identifier(id) : nullptr;
        if (target) alive->broadcast(*target, event, args, false);
    });
}

gboolean on_keys(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer data) {
    auto* pressed = static_cast<CommandBindings::Pressed*>(data);
    auto state = pressed->state.lock();
    auto context = state ? state->controller->context_for_identifier(pressed->context_id) : nullptr;
    // FALSE lets GTK hand the key on when the state or the extension is gone; TRUE below marks it
    // handled.
    if (!context) return FALSE;
    run_command(*state, *context, pressed->name, window);
    return TRUE;
}

}  // namespace

void commands_context_loaded(ApiState& state, Context& context) {
    auto read = read_commands(context.extension().manifest());
    // A manifest with no commands, or one that fails to read, leaves nothing stored, so getAll
    // answers an empty list.
    if (!read || read->empty()) return;
    CommandBindings& bindings = bindings_of(state);
    const std::string& id = context.unique_identifier();
    const std::string& extension_name = context.extension().name();
    for (ManifestCommand& command : *read) {
        if (!command.key) continue;
        const CommandKey key = *command.key;
        std::string owner;
        // The app menu is checked first, then every key already bound, including this extension's
        // earlier commands.
        if (auto item = menu_owner(key)) {
            owner = "the app's menu item \"" + *item + "\"";
        } else {
            auto taken = std::find_if(bindings.bound.begin(), bindings.bound.end(),
                                      [&](const CommandBindings::Bound& b) { return b.key == key; });
            if (taken != bindings.bound.end())
                owner = "the command \"" + taken->command + "\" of the extension \"" + taken->extension_name + "\"";
        }
        guint keyval = 0;
        GdkModifierType modifiers{};
        // Only keys nobody owns are converted; one GTK cannot parse counts as owned by "no key of
        // this keyboard".
        if (owner.empty() && !gtk_keys(key, keyval, modifiers)) owner = "no key of this keyboard";
        if (!owner.empty()) {
            std::string line = "The extension \"";
            line.append(extension_name).append("\" (").append(id).append(") cannot bind ");
            line.append(key.text()).append(" to its command \"").append(command.name).append("\": ");
            diagnose(line.append(owner).append(" has it"));
            // Cleared so that getAll reports an empty shortcut for a command that could not be
            // bound.
            command.key.reset();
            continue;
        }
        // The closure owns its Pressed; the notify deletes it when the closure is finalized after
        // being disconnected.
        GClosure* closure = g_cclosure_new(
            G_CALLBACK(on_keys), new CommandBindings::Pressed{state.weak_from_this(), id, command.name},
            +[](gpointer data, GClosure*) { delete static_cast<CommandBindings::Pressed*>(data); });
        gtk_accel_group_connect(bindings.group, keyval, modifiers, GtkAccelFlags(0), closure);
        bindings.bound.push_back({id, extension_name, command.name, key, closure});
    }
    // Stored after the loop, so the keys reset above are what getAll shows.
    bindings.commands[id] = std::move(*read);
    // Puts the group on the windows open now; windows of later tabs get it through
    // commands_tab_opened.
    attach_to_app_windows(state, context);
}

void commands_context_unloaded(ApiState& state, Context& context) {
    if (!state.command_bindings) return;
    CommandBindings& bindings = *state.command_bindings;
    const std::string& id = context.unique_identifier();
    bindings.commands.erase(id);
    // Disconnects each of this extension's closures while dropping its entries.
    std::erase_if(bindings.bound, [&](const CommandBindings::Bound& each) {
        if (each.context_id != id) return false;
        gtk_accel_group_disconnect(bindings.group, each.closure);
        return true;
    });
}

void commands_tab_opened(ApiState& state, const std::shared_ptr<ExtTab>& tab) {
    if (state.command_bindings && tab) attach_to_window_of(*state.command_bindings, tab->web_view());
}

void handle_commands(ApiState& state, const ApiCall& call, const Reply& reply) {
    // getAll is the only method.
    if (call.method != "getAll") {
        reply.reject(not_supported(call));
        return;
    }
    json out = json::array();
    if (state.command_bindings) {
        auto found = state.command_bindings->commands.find(call.sender.context->unique_identifier());
        if (found != state.command_bindings->commands.end())
            for (const ManifestCommand& command : found->second)
                out.push_back({{"name", command.name},
                               {"description", command.description},
                               {"shortcut", command.key ? command.key->text() : ""}});
    }
    reply.resolve(std::move(out));
}

}  // namespace vanu::webext
