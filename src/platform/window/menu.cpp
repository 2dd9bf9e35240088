#include "platform/window/menu.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <set>

#include "platform/base/main_thread.h"
#include "platform/window/app_icon.h"
#include "platform/window/window.h"
#include "platform/window/window_owner.h"
#include "util/text_controls.h"

namespace vanu::platform {
namespace {

std::unique_ptr<Menu> installed_menu;
std::function<void(const std::string&)> menu_handler;

constexpr const char* attached_key = "vanu-app-menu-attached";

struct SystemItem {
    const char* label;
    const char* accelerator;  // "" for none
    // Keys the web view's own editor acts on: shown, never bound.
    bool editor_keys;
};

SystemItem system_item(PredefinedItem kind) {
    switch (kind) {
        case PredefinedItem::About: return {"About", "", false};
        case PredefinedItem::Services: return {"Services", "", false};
        case PredefinedItem::Hide: return {"Hide", "", false};
        case PredefinedItem::HideOthers: return {"Hide Others", "", false};
        case PredefinedItem::ShowAll: return {"Show All", "", false};
        case PredefinedItem::Quit: return {"Quit", "Ctrl+Q", false};
        case PredefinedItem::CloseWindow: return {"Close Window", "Ctrl+W", false};
        case PredefinedItem::Undo: return {"Undo", "Ctrl+Z", true};
        case PredefinedItem::Redo: return {"Redo", "Ctrl+Shift+Z", true};
        case PredefinedItem::Cut: return {"Cut", "Ctrl+X", true};
        case PredefinedItem::Copy: return {"Copy", "Ctrl+C", true};
        case PredefinedItem::Paste: return {"Paste", "Ctrl+V", true};
        case PredefinedItem::SelectAll: return {"Select All", "Ctrl+A", true};
        case PredefinedItem::Fullscreen: return {"Toggle Full Screen", "F11", false};
        case PredefinedItem::Minimize: return {"Minimize", "", false};
        case PredefinedItem::Maximize: return {"Maximize", "", false};
        case PredefinedItem::Separator: return {"", "", false};
    }
    return {"", "", false};
}

// Items this desktop has nothing for.
bool shown_on_this_desktop(const MenuItem& item) {
    if (!item.predefined) return true;
    switch (*item.predefined) {
        case PredefinedItem::Services:
        case PredefinedItem::HideOthers:
        case PredefinedItem::ShowAll: return false;
        default: return true;
    }
}

bool is_separator(const MenuItem& item) { return item.predefined == PredefinedItem::Separator; }

// The items as shown: those of this desktop, with the separators that would now stand first, last
// or next to another separator dropped.
std::vector<const MenuItem*> visible_items(const Submenu& submenu) {
    std::vector<const MenuItem*> out;
    for (const MenuItem& item : submenu.items) {
        if (!shown_on_this_desktop(item)) continue;
        if (is_separator(item) && (out.empty() || is_separator(*out.back()))) continue;
        out.push_back(&item);
    }
    while (!out.empty() && is_separator(*out.back())) out.pop_back();
    return out;
}

void run_editing_command(Window& window, const char* command) {
    if (window.web_view()) webkit_web_view_execute_editing_command(window.web_view(), command);
}

void show_about(Window* owner) {
    // The system's panel with nothing supplied by the application: its name and icon only.
    GtkWidget* dialog = gtk_about_dialog_new();
    // The application's icon at the size such panels show, not at the size it was drawn.
    if (GdkPixbuf* icon = default_icon_at_least(128)) {
        g_autoptr(GdkPixbuf) scaled = gdk_pixbuf_scale_simple(icon, 128, 128, GDK_INTERP_BILINEAR);
        gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(dialog), scaled);
    }
    if (owner && owner->gtk_window()) gtk_window_set_transient_for(GTK_WINDOW(dialog), owner->gtk_window());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void run_predefined(PredefinedItem kind, const std::string& owner_label) {
    WindowOwner* app = window_owner();
    Window* owner = app ? app->find_window(owner_label) : nullptr;
    switch (kind) {
        case PredefinedItem::About: show_about(owner); return;
        case PredefinedItem::Hide:
            // Out of sight but still in the task list, where the user finds the windows again.
            if (app)
                for (Window* window : app->windows()) window->minimize();
            return;
        case PredefinedItem::Quit:
            if (app) app->exit(0);
            return;
        default: break;
    }
    if (!owner) return;
    switch (kind) {
        case PredefinedItem::CloseWindow: owner->request_close(); return;
        case PredefinedItem::Undo: run_editing_command(*owner, WEBKIT_EDITING_COMMAND_UNDO); return;
        case PredefinedItem::Redo: run_editing_command(*owner, WEBKIT_EDITING_COMMAND_REDO); return;
        case PredefinedItem::Cut: run_editing_command(*owner, WEBKIT_EDITING_COMMAND_CUT); return;
        case PredefinedItem::Copy: run_editing_command(*owner, WEBKIT_EDITING_COMMAND_COPY); return;
        case PredefinedItem::Paste: run_editing_command(*owner, WEBKIT_EDITING_COMMAND_PASTE); return;
        case PredefinedItem::SelectAll: run_editing_command(*owner, WEBKIT_EDITING_COMMAND_SELECT_ALL); return;
        case PredefinedItem::Fullscreen: owner->set_fullscreen(!owner->is_fullscreen()); return;
        case PredefinedItem::Minimize: owner->minimize(); return;
        case PredefinedItem::Maximize: owner->set_maximized(!owner->is_maximized()); return;
        default: return;
    }
}

// What one activation carries: the item and the window whose menu or keys activated it.
struct Activation {
    std::optional<PredefinedItem> predefined;
    std::string id;
    std::string owner_label;
};

void run_activation(const Activation& activation) {
    if (activation.predefined) {
        run_predefined(*activation.predefined, activation.owner_label);
    } else if (menu_handler) {
        menu_handler(activation.id);
    }
}

// Runs once the window the user acted in has the keyboard back: a menu holds it while open and
// the desktop returns it a moment after the menu closes, and the actions look for the focused
// window. A window that does not get it back within a short while is acted for anyway.
void dispatch(const Activation& activation, int tries_left = 25) {
    post_to_main_thread([activation, tries_left] {
        Window* owner = find_window(activation.owner_label);
        if (!owner || owner->is_focused() || tries_left <= 0) {
            run_activation(activation);
            return;
        }
        run_after(std::chrono::milliseconds(20), [activation, tries_left] { dispatch(activation, tries_left - 1); });
    });
}

bool gtk_keys(const Accelerator& accelerator, guint& key, GdkModifierType& modifiers) {
    gtk_accelerator_parse(gtk_accelerator_name(accelerator).c_str(), &key, &modifiers);
    return key != 0;
}

GtkWidget* make_item(const MenuItem& item, const std::string& owner_label) {
    if (is_separator(item)) return gtk_separator_menu_item_new();
    GtkWidget* widget = gtk_menu_item_new_with_label(text::remove_controls_and_bidi_marks(item.label).c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    guint key = 0;
    GdkModifierType modifiers{};
    bool has_keys = item.accelerator && gtk_keys(*item.accelerator, key, modifiers);
    if (has_keys) {
        // Displayed only: the binding, when there is one, lives in the window's accelerator group,
        // so the keys reach the page before the menu.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    }
    auto* activation = new Activation{item.predefined, item.id, owner_label};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) { dispatch(*static_cast<Activation*>(data)); }),
        activation, +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    return widget;
}

void bind_keys(const MenuItem& item, const std::string& owner_label, GtkAccelGroup* group) {
    if (!item.enabled || !item.accelerator || item.accelerator_use != AcceleratorUse::Bound) return;
    guint key = 0;
    GdkModifierType modifiers{};
    if (!gtk_keys(*item.accelerator, key, modifiers)) return;
    GClosure* closure = g_cclosure_new(
        G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
            dispatch(*static_cast<Activation*>(data));
            return TRUE;
        }),
        new Activation{item.predefined, item.id, owner_label},
        +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); });
    gtk_accel_group_connect(group, key, modifiers, GTK_ACCEL_VISIBLE, closure);
}

GtkWidget* make_submenu_item(const Submenu& submenu, const std::string& owner_label) {
    GtkWidget* title = gtk_menu_item_new_with_label(text::remove_controls_and_bidi_marks(submenu.title).c_str());
    gtk_widget_set_sensitive(title, submenu.enabled);
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem* item : visible_items(submenu))
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(*item, owner_label));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
    return title;
}

// Keys go to the page first; what it leaves comes back from the web view and only then reaches the
// window's accelerators. Nothing else acts on a key: GTK's own window bindings would otherwise move
// the focus out of the page.
gboolean dispatch_key_page_first(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    gtk_window_activate_key(window, event);
    return TRUE;
}

}  // namespace

Result<Submenu> new_submenu(std::string title, bool enabled) {
    if (title.empty()) return fail("a submenu needs a title");
    Submenu submenu;
    submenu.title = std::move(title);
    submenu.enabled = enabled;
    return submenu;
}

Result<MenuItem> new_menu_item(std::string id, std::string label, bool enabled,
                               std::optional<std::string_view> accelerator) {
    if (id.empty()) return fail("a menu item needs an id");
    MenuItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.enabled = enabled;
    if (accelerator) {
        auto parsed = parse_accelerator(*accelerator);
        if (!parsed) return fail(parsed.error());
        item.accelerator = *parsed;
    }
    return item;
}

Result<MenuItem> predefined_menu_item(PredefinedItem kind, std::optional<std::string> text) {
    MenuItem item;
    item.predefined = kind;
    SystemItem system = system_item(kind);
    item.label = system.label;
    // The About item shows the text it is given as it stands.
    if (kind == PredefinedItem::About && text) item.label = *text;
    if (*system.accelerator) {
        auto parsed = parse_accelerator(system.accelerator);
        if (!parsed) return fail(parsed.error());
        item.accelerator = *parsed;
        if (system.editor_keys) item.accelerator_use = AcceleratorUse::Shown;
    }
    return item;
}

Result<void> menu_append(Submenu& submenu, MenuItem item) {
    submenu.items.push_back(std::move(item));
    return {};
}

Result<Menu> new_menu(std::vector<Submenu> submenus) {
    Menu menu;
    menu.submenus = std::move(submenus);
    return menu;
}

Result<void> menu_append(Menu& menu, Submenu submenu) {
    menu.submenus.push_back(std::move(submenu));
    return {};
}

Result<void> set_app_menu(Menu menu) {
    std::set<std::string> ids;
    for (const Submenu& submenu : menu.submenus)
        for (const MenuItem& item : submenu.items)
            if (!item.predefined && !ids.insert(item.id).second)
                return fail("two menu items share the id '" + item.id + "'");
    installed_menu = std::make_unique<Menu>(std::move(menu));
    if (WindowOwner* app = window_owner())
        for (Window* window : app->windows()) attach_app_menu(*window);
    return {};
}

const Menu* app_menu() { return installed_menu.get(); }

void on_app_menu_event(std::function<void(const std::string& id)> handler) { menu_handler = std::move(handler); }

void attach_app_menu(Window& window) {
    if (!installed_menu || !window.gtk_window()) return;
    GObject* gtk_window = G_OBJECT(window.gtk_window());
    if (g_object_get_data(gtk_window, attached_key)) return;
    g_object_set_data(gtk_window, attached_key, GINT_TO_POINTER(1));

    g_autoptr(GtkAccelGroup) group = gtk_accel_group_new();
    gtk_window_add_accel_group(window.gtk_window(), group);
    for (const Submenu& submenu : installed_menu->submenus)
        for (const MenuItem& item : submenu.items) bind_keys(item, window.label(), group);

    if (!window.is_popup()) {
        if (window.title_bar_style() == TitleBarStyle::Hidden && window.header_bar()) {
            // The slim bar has no room for a bar of menus: one button opens them all.
            GtkWidget* menu = gtk_menu_new();
            for (const Submenu& submenu : installed_menu->submenus)
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_submenu_item(submenu, window.label()));
            gtk_widget_show_all(menu);
            GtkWidget* button = gtk_menu_button_new();
            gtk_button_set_image(GTK_BUTTON(button),
                                 gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
            gtk_widget_set_tooltip_text(button, "Menu");
            gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), menu);
            gtk_widget_set_can_focus(button, FALSE);
            // F10 opens it from the keyboard, as it opens a menu bar.
            gtk_widget_add_accelerator(button, "clicked", group, GDK_KEY_F10, GdkModifierType(0), GtkAccelFlags(0));
            gtk_header_bar_pack_start(GTK_HEADER_BAR(window.header_bar()), button);
            gtk_widget_show_all(button);
        } else if (window.content_box()) {
            GtkWidget* bar = gtk_menu_bar_new();
            for (const Submenu& submenu : installed_menu->submenus)
                gtk_menu_shell_append(GTK_MENU_SHELL(bar), make_submenu_item(submenu, window.label()));
            gtk_box_pack_start(GTK_BOX(window.content_box()), bar, FALSE, FALSE, 0);
            gtk_box_reorder_child(GTK_BOX(window.content_box()), bar, 0);
            gtk_widget_show_all(bar);
        }
    }
    // Connected after the menu bar, whose own handler opens it with F10 first.
    g_signal_connect(window.gtk_window(), "key-press-event", G_CALLBACK(dispatch_key_page_first), nullptr);
}

}  // namespace vanu::platform
