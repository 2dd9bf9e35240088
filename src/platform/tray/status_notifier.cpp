/*
 * Publishes the application's tray icon on the session bus as a StatusNotifierItem with a dbusmenu
 * menu, through GDBus. create copies the id, title, callbacks and menu entries, builds the icon
 * pixmaps and picks a bus name, then waits for the session bus; connected exports the item and
 * menu objects and requests that name, and name_owned then subscribes to the watcher's signals and
 * to peer departures and starts watching the watcher's name. When the watcher appears the item
 * registers with it and reads whether a host is registered; registered_ and host_registered_
 * change only through update, which reports changes of hosted() to on_hosted_changed.
 * StatusNotifierCalls, a friend, holds every bus callback and reads the item's private state. Each
 * asynchronous reply carries the shared alive_ flag, and watcher replies also a generation number,
 * so replies arriving after destruction or from an earlier watcher are dropped.
 */
#include "platform/tray/status_notifier.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "platform/desktop/session_bus.h"
#include "util/diagnose.h"

namespace vanu::platform {
namespace {

// Object paths of the two exported objects; the item's Menu property points hosts at kMenuPath.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The watcher's well-known name, which is also its interface name in the calls and signal filters
// below.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Introspection for the item object; export_object registers only the first interface of the
// parsed node, so each XML holds exactly one. item_property answers every property listed here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Introspection for the menu object; menu_method answers each method listed and menu_property the
// four properties.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

// Shared by all items of the process so each gets its own bus-name suffix; the atomic increment
// keeps concurrent creates from drawing the same number.
std::atomic<unsigned> item_counter{0};

// The icon as the protocol carries it: ARGB32 in network byte order, at the sizes trays use.
GVariant* icon_pixmaps(const std::optional<Image>& icon) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // No icon or a zero size yields an empty array, so the host draws no pixmap.
    if (icon && icon->width > 0 && icon->height > 0) {
        g_autoptr(GBytes) bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
        g_autoptr(GdkPixbuf) source =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4);
        for (int size : {16, 22, 24, 32, 48, 64, 128}) {
            // Only the width decides which sizes are made and 16 is always tried. A 40-wide icon
            // gives 16, 22, 24 and 32, stopping at 48; a 10-wide icon gives only 16, since 22
            // already exceeds it.
            if (size > icon->width && size != 16) break;
            g_autoptr(GdkPixbuf) scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
            // A size whose scaling fails is left out while the others are still built.
            if (!scaled) continue;
            // The rowstride may be wider than size*4, so rows are addressed by it rather than by
            // the pixel count.
            auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(scaled));
            const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
            auto side = static_cast<std::size_t>(size);
            std::vector<guchar> argb;
            argb.reserve(side * side * 4);
            for (std::size_t y = 0; y < side; ++y) {
                for (std::size_t x = 0; x < side; ++x) {
                    const guchar* p = pixels + y * stride + x * 4;
                    // RGBA in, alpha moved first: the bytes come out A, R, G, B, which is ARGB32
                    // read big-endian.
                    argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
                }
            }
            GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            // The floating array is taken by the builder through the @ay.
            g_variant_builder_add(&pixmaps, "(ii@ay)", size, size, data);
        }
    }
    // Sinking turns the builder's floating result into a reference the caller owns.
    return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

// A new floating empty a(iiay) for each property that has no picture of its own.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// A null or empty name list means every property is wanted; otherwise only exact matches count.
bool wanted(GVariant* names, const char* name) {
    if (!names || g_variant_n_children(names) == 0) return true;
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* each = nullptr;
    while (g_variant_iter_next(&iter, "&s", &each))
        if (g_strcmp0(each, name) == 0) return true;
    return false;
}

}  // namespace

// The D-Bus entry points, friends of the item.
struct StatusNotifierCalls {
    // Linear search of entries_, whose numbers are 1-based positions set in create; 0 (the root)
    // and unknown ids give nullptr.
    static const MenuItem* entry(StatusNotifierItem& item, int id) {
        for (auto& [number, menu_item] : item.entries_)
            if (number == id) return &menu_item;
        return nullptr;
    }

    // The root (id 0) reports only children-display; a known entry reports type, label, enabled
    // and visible; an unknown id yields an empty dictionary. The result is floating, to be
    // consumed by the caller's format.
    static GVariant* properties(StatusNotifierItem& item, int id, GVariant* names) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            if (wanted(names, "children-display"))
                g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else if (const MenuItem* menu_item = entry(item, id)) {
            if (wanted(names, "type")) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
            if (wanted(names, "label"))
                g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_item->label.c_str()));
            if (wanted(names, "enabled"))
                g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(menu_item->enabled));
            if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&props);
    }

    // Only the root has children, and entries are laid out with depth-1 but never recurse further.
    // GetLayout(0, -1) or (0, 1) returns the root with every entry; (0, 0) returns the root alone;
    // (2, any) returns entry 2 by itself.
    static GVariant* layout(StatusNotifierItem& item, int id, int depth, GVariant* names) {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0) {
            for (auto& [number, menu_item] : item.entries_)
                g_variant_builder_add(&children, "v", layout(item, number, depth - 1, names));
        }
        // Passing the builder to g_variant_new ends it, and @a{sv} consumes the floating
        // properties.
        return g_variant_new("(i@a{sv}av)", id, properties(item, id, names), &children);
    }

    // reply is null for Event (empty answer) or the error list built by EventGroup. The entry's id
    // is copied before answering, and the handler runs only after the flush completes.
    static void menu_clicked(StatusNotifierItem& item, int id, GDBusMethodInvocation* invocation, GVariant* reply) {
        const MenuItem* menu_item = entry(item, id);
        std::string item_id = menu_item ? menu_item->id : std::string();
        g_dbus_method_invocation_return_value(invocation, reply);
        // An unknown id or a missing handler gets the answer and nothing else.
        if (item_id.empty() || !item.callbacks_.on_menu_event) return;
        // The answer goes out before the item acts: "Quit" ends the process.
        g_dbus_connection_flush(
            item.connection_, nullptr,
            +[](GObject*, GAsyncResult*, gpointer data) {
                // Takes ownership of the heap function created below so it is deleted after it
                // runs; the function holds its own copies of the handler and the id rather than
                // the item.
                std::unique_ptr<std::function<void()>> act(static_cast<std::function<void()>*>(data));
                (*act)();
            },
            new std::function<void()>([handler = item.callbacks_.on_menu_event, item_id] { handler(item_id); }));
    }

    static void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // data is the item pointer given to export_object in connected.
        auto& item = *static_cast<StatusNotifierItem*>(data);
        std::string name = method;
        if (name == "GetLayout") {
            gint32 parent = 0, depth = 0;
            g_autoptr(GVariant) names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            // The root is always a valid parent; any other id must name an entry.
            if (parent != 0 && !entry(item, parent)) {
                return g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                                  "no such menu item");
            }
            GVariant* tree = layout(item, parent, depth, names);
            // The revision is always 1: entries_ is filled only in create and no LayoutUpdated is
            // sent here.
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, tree));
        }
        if (name == "GetGroupProperties") {
            g_autoptr(GVariant) ids = nullptr;
            g_autoptr(GVariant) names = nullptr;
            g_variant_get(parameters, "(@ai@as)", &ids, &names);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            std::vector<int> wanted_ids;
            GVariantIter iter;
            g_variant_iter_init(&iter, ids);
            gint32 id = 0;
            while (g_variant_iter_next(&iter, "i", &id)) wanted_ids.push_back(id);
            // An empty id list stands for every item: the root followed by each entry in order.
            if (wanted_ids.empty()) {
                wanted_ids.push_back(0);
                for (auto& [number, menu_item] : item.entries_) wanted_ids.push_back(number);
            }
            // Unknown ids are left out of the answer instead of failing the call.
            for (int each : wanted_ids)
                if (each == 0 || entry(item, each))
                    g_variant_builder_add(&out, "(i@a{sv})", each, properties(item, each, names));
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
        }
        if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            // A null name list asks for every property of the id; an unknown id yields an empty
            // dictionary, so any property of it ends in the UnknownId error.
            g_autoptr(GVariant) props = g_variant_ref_sink(properties(item, id, nullptr));
            GVariant* value = g_variant_lookup_value(props, property, nullptr);
            if (!value)
                return g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                                  "no such property");
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        }
        if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            // The data and timestamp arguments are skipped by passing null.
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            // Only "clicked" acts; opened, closed or any other event gets an empty answer.
            if (g_strcmp0(event, "clicked") == 0) return menu_clicked(item, id, invocation, nullptr);
            return g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        if (name == "EventGroup") {
            g_autoptr(GVariantIter) events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            // Only the first click of a group is acted on; it stays -1 until a click on a known id
            // or the root is seen.
            int clicked = -1;
            gint32 id = 0;
            const gchar* event = nullptr;
            GVariant* payload = nullptr;
            guint32 timestamp = 0;
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &payload, &timestamp)) {
                // Unknown ids other than the root are reported back. For events (5, clicked), (2,
                // clicked) with three entries, 5 goes to the errors and clicked becomes 2.
                if (!entry(item, id) && id != 0)
                    g_variant_builder_add(&errors, "i", id);
                else if (g_strcmp0(event, "clicked") == 0 && clicked < 0)
                    clicked = id;
            }
            GVariant* reply = g_variant_new("(ai)", &errors);
            // A first click on the root sets clicked to 0, so the group is answered without any
            // action.
            if (clicked > 0) return menu_clicked(item, clicked, invocation, reply);
            return g_dbus_method_invocation_return_value(invocation, reply);
        }
        // The menu is fixed after creation, so no update is ever asked for.
        if (name == "AboutToShow")
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        if (name == "AboutToShowGroup") {
            return g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        }
        // Any other method is refused with the standard unknown-method error, naming it.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }

    // Fixed values for every menu; the item data is not needed here.
    static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer) {
        std::string name = property;
        if (name == "Version") return g_variant_new_uint32(3);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // data is the item; x and y are read only for the three methods that carry them.
    static void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& item = *static_cast<StatusNotifierItem*>(data);
        std::string name = method;
        gint32 x = 0, y = 0;
        if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu")
            g_variant_get(parameters, "(ii)", &x, &y);
        // The caller gets its empty answer before any callback runs; Scroll gets the same answer.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // A left click on the icon is the host's Activate; the middle button its SecondaryActivate.
        if (name == "Activate" && item.callbacks_.on_icon_event) {
            item.callbacks_.on_icon_event({TrayIconEvent::Kind::Click, MouseButton::Left, MouseButtonState::Up});
        } else if (name == "SecondaryActivate" && item.callbacks_.on_icon_event) {
            item.callbacks_.on_icon_event({TrayIconEvent::Kind::Click, MouseButton::Middle, MouseButtonState::Up});
        } else if (name == "ContextMenu" && item.callbacks_.on_context_menu) {
            item.callbacks_.on_context_menu(x, y);
        }
        // Scroll: nothing of ours.
    }

    static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer data) {
        // Each value is built anew on every read, so changes to the title between reads are seen.
        auto& item = *static_cast<StatusNotifierItem*>(data);
        std::string name = property;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(item.id_.c_str());
        if (name == "Title") return g_variant_new_string(item.title_.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        // Returns an added reference, which GDBus takes, so the item keeps its own.
        if (name == "IconPixmap") return g_variant_ref(item.icon_pixmaps_);
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
            name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
        // Tooltip fields in order: icon name, pixmaps, title (the item's title) and an empty
        // description.
        if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), item.title_.c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // Runs when the watcher gets an owner, including at once if it already has one: register
    // first, then ask whether a host draws items.
    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto& item = *static_cast<StatusNotifierItem*>(data);
        item.register_with_watcher();
        item.read_host_registered();
    }

    // Raising the generation makes any reply still on its way from the old watcher stale; then
    // both conditions are cleared, each through update so on_hosted_changed can fire.
    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto& item = *static_cast<StatusNotifierItem*>(data);
        ++item.generation_;
        item.update(item.host_registered_, false);
        item.update(item.registered_, false);
    }

    // A host came or went (or the watcher says its properties changed): read the state again rather
    // than trust the signal, as another host may still be there.
    static void watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* signal, GVariant*, gpointer data) {
        // The subscription filters only by sender and path, so the interface and member are
        // checked here.
        const bool host_changed =
            g_strcmp0(interface, kWatcherName) == 0 && (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0 ||
                                                        g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0);
        const bool properties_changed =
            g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0 && g_strcmp0(signal, "PropertiesChanged") == 0;
        if (host_changed || properties_changed) static_cast<StatusNotifierItem*>(data)->read_host_registered();
    }

    // Some watchers announce no host's departure and only change their property: whenever a peer
    // leaves the bus while a host draws the item, ask again.
    static void peer_left(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        auto& item = *static_cast<StatusNotifierItem*>(data);
        // Nothing to do unless a host is thought present, and only well-formed NameOwnerChanged
        // arguments are read.
        if (!item.host_registered_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar *name = nullptr, *new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
        // Unique names begin with ':' and an empty new owner means the peer left: (":1.42",
        // ":1.42", "") triggers a new read.
        if (name[0] == ':' && new_owner[0] == '\0') item.read_host_registered();
    }
};

namespace {

// No set_property handler: every property of both objects is read-only.
const GDBusInterfaceVTable item_vtable = {
    StatusNotifierCalls::item_method, StatusNotifierCalls::item_property, nullptr, {}};
const GDBusInterfaceVTable menu_vtable = {
    StatusNotifierCalls::menu_method, StatusNotifierCalls::menu_property, nullptr, {}};

// Parses the XML and registers its first interface at path with data as user data and no free
// function, so the caller must unregister before data goes away. Gives the nonzero registration
// id, or the parser's or bus's message.
Result<unsigned> export_object(GDBusConnection* connection, const char* xml, const char* path,
                               const GDBusInterfaceVTable* vtable, void* data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(xml, &error);
    if (!node) return fail(error->message);
    guint id = g_dbus_connection_register_object(connection, path, node->interfaces[0], vtable, data, nullptr, &error);
    if (id == 0) return fail(error->message);
    return id;
}

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(const std::string& id, const std::string& title,
                                                                       const std::optional<Image>& icon,
                                                                       const TrayMenu& menu, Callbacks callbacks) {
    // The item is handed back before any bus work; everything on the bus happens later in
    // connected.
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
    item->id_ = id;
    item->title_ = title;
    item->callbacks_ = std::move(callbacks);
    int number = 1;
    // Entries are numbered from 1 because 0 is the dbusmenu root: three items become 1, 2 and 3.
    for (const MenuItem& entry : menu.items) item->entries_.emplace_back(number++, entry);
    item->icon_pixmaps_ = icon_pixmaps(icon);
    // The name hosts know the item by: one per item of this process.
    item->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++item_counter);

    // The callback captures a raw pointer, and alive_ goes along with it to get_session_bus.
    get_session_bus(item->alive_, [raw = item.get()](GDBusConnection* connection, const std::string& error) {
        // Without a session bus only the XEmbed icon can show.
        if (!connection) return diagnose("No status-notifier tray item: " + error);
        raw->connected(connection);
    });
    return item;
}

// Exports the item and then the menu; a failure of either stops before the name is requested, and
// whatever was exported is unregistered by the destructor.
void StatusNotifierItem::connected(GDBusConnection* connection) {
    connection_ = connection;
    auto item_object = export_object(connection, kItemXml, kItemPath, &item_vtable, this);
    if (!item_object) return diagnose("No status-notifier tray item: " + item_object.error());
    item_object_ = *item_object;
    auto menu_object = export_object(connection, kMenuXml, kMenuPath, &menu_vtable, this);
    if (!menu_object) return diagnose("No status-notifier tray item: " + menu_object.error());
    menu_object_ = *menu_object;

    struct Pending {
        std::shared_ptr<bool> alive;
        StatusNotifierItem* item;
    };
    g_dbus_connection_call(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // The Pending is freed on every path; alive is checked before the item is touched,
            // because the item may already be destroyed.
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!*pending->alive) return;
            if (!reply) return diagnose(std::string("No status-notifier tray item: ") + error->message);
            // Any successful reply counts as owning the name; the returned code is not inspected.
            pending->item->name_owned();
        },
        new Pending{alive_, this});
}

// Runs only once the name is owned, since registration sends bus_name_ to the watcher. The name
// watch is set up last, and its appeared callback starts registration.
void StatusNotifierItem::name_owned() {
    host_signals_ = g_dbus_connection_signal_subscribe(connection_, kWatcherName, nullptr, nullptr, kWatcherPath,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       StatusNotifierCalls::watcher_signal, this, nullptr);
    departures_ = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, StatusNotifierCalls::peer_left, this, nullptr);
    watch_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            StatusNotifierCalls::watcher_appeared,
                                            StatusNotifierCalls::watcher_vanished, this, nullptr);
}

// Clearing alive_ first makes every reply still pending return without touching the item.
StatusNotifierItem::~StatusNotifierItem() {
    *alive_ = false;
    if (watch_) g_bus_unwatch_name(watch_);
    if (connection_) {
        if (host_signals_) g_dbus_connection_signal_unsubscribe(connection_, host_signals_);
        if (departures_) g_dbus_connection_signal_unsubscribe(connection_, departures_);
        if (item_object_) g_dbus_connection_unregister_object(connection_, item_object_);
        if (menu_object_) g_dbus_connection_unregister_object(connection_, menu_object_);
        // ReleaseName is sent without waiting for or reading the answer.
        if (!bus_name_.empty()) {
            g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        }
        g_clear_object(&connection_);
    }
    // Releases the one reference icon_pixmaps took for the item.
    g_clear_pointer(&icon_pixmaps_, g_variant_unref);
}

void StatusNotifierItem::register_with_watcher() {
    // A fresh generation makes replies to earlier register and read calls stale; the
    // read_host_registered call that follows uses this same number.
    unsigned generation = ++generation_;
    struct Pending {
        std::shared_ptr<bool> alive;
        StatusNotifierItem* item;
        unsigned generation;
    };
    g_dbus_connection_call(
        connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Dropped if the item is gone or the watcher vanished or reappeared since the call.
            if (!*pending->alive || pending->generation != pending->item->generation_) return;
            if (!reply) {
                // The watcher refused us: the stand-in icon stays.
                diagnose(std::string("The tray host did not take the tray item: ") + error->message);
                return;
            }
            // registered_ turns true only on a successful reply; a refusal leaves it as it was.
            pending->item->update(pending->item->registered_, true);
        },
        new Pending{alive_, this, generation});
}

// A watcher without a host (a bare session, some panels) takes items that nobody draws: until it
// reports a host, the stand-in icon has to stay.
void StatusNotifierItem::read_host_registered() {
    // Uses the current generation without raising it, so several reads may be outstanding and the
    // last one to answer decides.
    struct Pending {
        std::shared_ptr<bool> alive;
        StatusNotifierItem* item;
        unsigned generation;
    };
    g_dbus_connection_call(
        connection_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!*pending->alive || pending->generation != pending->item->generation_) return;
            g_autoptr(GVariant) value = nullptr;
            if (reply) g_variant_get(reply, "(v)", &value);
            // A watcher that cannot say is taken at its word that it shows items.
            const bool host =
                !value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
            pending->item->update(pending->item->host_registered_, host);
        },
        new Pending{alive_, this, generation_});
}

// Sets one of the two conditions and calls on_hosted_changed only when hosted() flips: clearing a
// flag while hosted() is already false reports nothing.
void StatusNotifierItem::update(bool& condition, bool value) {
    const bool before = hosted();
    condition = value;
    if (hosted() != before && callbacks_.on_hosted_changed) callbacks_.on_hosted_changed(hosted());
}

}  // namespace vanu::platform
