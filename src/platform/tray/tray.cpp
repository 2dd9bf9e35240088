/*
 * Implements the tray API by keeping one Tray per item id in a process-wide list. Each Tray shares
 * one GtkMenu between a status-notifier item on the bus and, on X11 only, a GtkStatusIcon, and the
 * notifier's hosted flag switches the icon's visibility so that only one of them shows. The image
 * helpers convert between GdkPixbuf and packed RGBA, shrink icons to 128 pixels, and decode image
 * bytes with a pixel limit that is checked as soon as the header is read. Menu activations and
 * icon clicks are posted to the main thread instead of running inside the GTK signal handler.
 */
#include "platform/tray/tray.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <memory>
#include <set>

#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "platform/tray/status_notifier.h"
#include "platform/window/app_icon.h"
#include "util/diagnose.h"
#include "util/text_controls.h"

namespace vanu::platform {
namespace {

// Copies a pixbuf into packed RGBA. A pixbuf without alpha first gets an opaque alpha channel, and
// each row is copied without its rowstride padding.
Image image_from_pixbuf(GdkPixbuf* pixbuf) {
    // The extra reference on the alpha branch lets g_autoptr unref either result the same way.
    // FALSE means no colour is turned transparent.
    g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                                 : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    Image image;
    image.width = gdk_pixbuf_get_width(rgba);
    image.height = gdk_pixbuf_get_height(rgba);
    auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    auto row = static_cast<std::size_t>(image.width) * 4;
    auto rows = static_cast<std::size_t>(image.height);
    image.rgba.resize(row * rows);
    // For example, a 10-pixel-wide image has 40-byte rows; with a stride of 44, the 4 padding
    // bytes of every row are skipped.
    for (std::size_t y = 0; y < rows; ++y) std::copy_n(pixels + y * stride, row, image.rgba.data() + y * row);
    return image;
}

// Returns a new pixbuf owned by the caller. g_bytes_new copies the pixels, so the pixbuf does not
// depend on the Image living on, and a stride of width*4 matches the packed layout.
GdkPixbuf* pixbuf_from_image(const Image& image) {
    g_autoptr(GBytes) bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
}

// No tray draws its icons larger than this; the item's copies of a larger drawing would only hold
// memory.
constexpr int largest_tray_icon = 128;

// The image scaled down, in proportion, to fit `side` pixels; as it is when it already fits.
Image fit_within(Image image, int side) {
    const int longest = std::max(image.width, image.height);
    if (longest <= side) return image;
    g_autoptr(GdkPixbuf) source = pixbuf_from_image(image);
    // For example, 300x150 fitted to 128 gives 128x64. With 1000x2, the height works out to
    // 2*128/1000 = 0 and max raises it to 1.
    const int width = std::max(1, image.width * side / longest), height = std::max(1, image.height * side / longest);
    g_autoptr(GdkPixbuf) scaled = gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR);
    // If scaling fails, the unscaled image is returned.
    return scaled ? image_from_pixbuf(scaled) : image;
}

// One tray item: the status-notifier item when a watcher took it and has a host that draws it, else
// the XEmbed icon; never both.
class Tray {
public:
    explicit Tray(TrayItemOptions options) : options_(std::move(options)) {}
    // The notifier goes first because its callbacks hold this Tray's pointer and reach the status
    // icon and menu that are freed below.
    ~Tray() {
        status_notifier_.reset();
        if (status_icon_) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_visible(status_icon_, FALSE);
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_object_unref(status_icon_);
        }
        if (menu_) gtk_widget_destroy(menu_);
    }

    // Always succeeds. A notifier that cannot be created only leaves the XEmbed icon, which on
    // non-X11 displays is not built either.
    Result<void> build() {
        menu_ = build_menu();
        // gtk_menu_new returns a floating reference; sinking it makes this Tray its owner.
        g_object_ref_sink(menu_);
        StatusNotifierItem::Callbacks callbacks;
        callbacks.on_menu_event = options_.on_menu_event;
        callbacks.on_icon_event = options_.on_icon_event;
        // The host's coordinates are ignored. The menu opens at the pointer with the current event
        // time, which is 0 when no event is being handled.
        callbacks.on_context_menu = [this](int, int) { popup_menu(0, gtk_get_current_event_time()); };
        callbacks.on_hosted_changed = [this](bool hosted) { show_status_icon(!hosted); };
        auto item = StatusNotifierItem::create(options_.id, options_.title, options_.icon, options_.menu, callbacks);
        if (item) {
            status_notifier_ = std::move(*item);
        } else {
            // Without a session bus only the XEmbed icon can show.
            diagnose("No status-notifier tray item: " + item.error());
        }
        build_status_icon();
        // Shown when there is no notifier or it is not yet hosted; on_hosted_changed hides it
        // later.
        show_status_icon(!status_notifier_ || !status_notifier_->hosted());
        // Both kinds of item keep icons of their own.
        options_.icon.reset();
        return {};
    }

    const std::string& id() const { return options_.id; }

private:
    // Builds one label item per menu entry, with control and bidi marks stripped. The item's id is
    // stored on the widget and freed with it, which on_item_activated reads back.
    GtkWidget* build_menu() {
        GtkWidget* menu = gtk_menu_new();
        for (const MenuItem& item : options_.menu.items) {
            GtkWidget* widget = gtk_menu_item_new_with_label(text::remove_controls_and_bidi_marks(item.label).c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            g_object_set_data_full(G_OBJECT(widget), "vanu-tray-item", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activated), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_widget_show_all(menu);
        return menu;
    }

    // button and time come from the icon's popup-menu signal, or are 0 and the current event time
    // when the bus asks.
    void popup_menu(guint button, guint32 time) {
        // Without a triggering event only the older call places the menu at the pointer.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, nullptr, nullptr, button, time);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // The XEmbed icon, for trays that speak only XEmbed (X11 only).
    void build_status_icon() {
#ifdef GDK_WINDOWING_X11
        // On Wayland or any other backend status_icon_ stays null, and show_status_icon and the
        // destructor check for that.
        if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (options_.icon) {
            g_autoptr(GdkPixbuf) pixbuf = pixbuf_from_image(*options_.icon);
            status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        } else {
            status_icon_ = gtk_status_icon_new();
        }
        const std::string title = text::remove_controls_and_bidi_marks(options_.title);
        gtk_status_icon_set_title(status_icon_, title.c_str());
        gtk_status_icon_set_tooltip_text(status_icon_, title.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(on_button_press), this);
        g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_button_release), this);
        g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
#endif
    }

    void show_status_icon(bool visible) {
        if (!status_icon_) return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(status_icon_, visible);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // Only the handler and the id are captured, not the Tray, so the posted call does not touch a
    // Tray that was removed before it runs.
    static void on_item_activated(GtkMenuItem* activated, gpointer data) {
        auto* tray = static_cast<Tray*>(data);
        std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "vanu-tray-item"));
        // After the menu has closed, like the bus's clicks.
        auto handler = tray->options_.on_menu_event;
        if (handler) post_to_main_thread([handler, id] { handler(id); });
    }

    // A GDK double click arrives as two ordinary presses followed by a GDK_2BUTTON_PRESS, so it
    // delivers two Click downs and then a DoubleClick; a triple press counts as a Click.
    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        TrayIconEvent icon_event;
        icon_event.kind =
            event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick : TrayIconEvent::Kind::Click;
        icon_event.button = button_of(event->button);
        icon_event.state = MouseButtonState::Down;
        static_cast<Tray*>(data)->deliver(icon_event);
        return FALSE;  // the right button's press still opens the menu
    }

    // Releases keep the default kind, Click.
    static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        TrayIconEvent icon_event;
        icon_event.button = button_of(event->button);
        icon_event.state = MouseButtonState::Up;
        static_cast<Tray*>(data)->deliver(icon_event);
        return FALSE;
    }

    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer data) {
        static_cast<Tray*>(data)->popup_menu(button, time);
    }

    // Every button other than the secondary and middle ones, including buttons 4 and above, maps
    // to Left.
    static MouseButton button_of(guint button) {
        if (button == GDK_BUTTON_SECONDARY) return MouseButton::Right;
        if (button == GDK_BUTTON_MIDDLE) return MouseButton::Middle;
        return MouseButton::Left;
    }

    // Copies the handler and the event into the posted call, as on_item_activated does.
    void deliver(const TrayIconEvent& event) {
        auto handler = options_.on_icon_event;
        if (handler) post_to_main_thread([handler, event] { handler(event); });
    }

    TrayItemOptions options_;
    std::unique_ptr<StatusNotifierItem> status_notifier_;
    GtkStatusIcon* status_icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

// A function-local static, created on first use. Erasing an entry runs the Tray's destructor.
std::vector<std::unique_ptr<Tray>>& trays() {
    static std::vector<std::unique_ptr<Tray>> all;
    return all;
}

}  // namespace

Result<Image> load_image_file(const std::string& path) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    // Uses the loader's own message when there is one.
    if (!pixbuf) return fail(error ? std::string(error->message) : "cannot load " + path);
    return image_from_pixbuf(pixbuf);
}

// sizing is shared by pointer with the size-prepared handler, which runs inside a write once the
// header has been parsed.
Result<Image> decode_image(std::string_view encoded, int largest_side) {
    // Most loaders decode at the file's own size before scaling: a small file that claims a huge
    // picture would take gigabytes. Such a picture is refused once its header is read.
    constexpr std::int64_t most_pixels = std::int64_t{4096} * 4096;
    struct Sizing {
        int side;
        bool too_large = false;
    } sizing{largest_side};
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer data) {
                         auto& wanted = *static_cast<Sizing*>(data);
                         // The 64-bit product cannot overflow. The limit is 16,777,216 pixels, so
                         // 5000x4000 (20,000,000) is refused.
                         if (std::int64_t{width} * height > most_pixels) {
                             wanted.too_large = true;
                             gdk_pixbuf_loader_set_size(self, 0, 0);  // the loaders stop at a size of 0
                             return;
                         }
                         const int longest = std::max(width, height);
                         if (longest <= wanted.side) return;
                         // For example, 1024x512 with side 256 becomes 256x128.
                         gdk_pixbuf_loader_set_size(self, std::max(1, width * wanted.side / longest),
                                                    std::max(1, height * wanted.side / longest));
                     }),
                     &sizing);
    g_autoptr(GError) error = nullptr;
    bool written = true;
    // In pieces, so that a refused size stops the reading.
    constexpr std::size_t piece = std::size_t{64} * 1024;
    // Stops at the first failed write or refusal; a 150 KB input is written as 64, 64 and 22 KB.
    for (std::size_t at = 0; written && !sizing.too_large && at < encoded.size(); at += piece) {
        const std::size_t length = std::min(piece, encoded.size() - at);
        written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(encoded.data() + at), length, &error);
    }
    // Closed in any case: a loader left open complains when it is freed.
    const bool closed = gdk_pixbuf_loader_close(loader, written && !sizing.too_large ? &error : nullptr);
    // Checked first, since after a refusal the loader's own error describes only the zero size.
    if (sizing.too_large) return fail("the picture is too large");
    if (!written || !closed) return fail(error ? std::string(error->message) : "not an image");
    // The loader owns this pixbuf, and it is copied out before the loader is freed.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf) return fail("not an image");
    return image_from_pixbuf(pixbuf);
}

std::optional<Image> default_window_icon() {
    Application* app = Application::instance();
    // Returns no icon when there is no application or its identity holds no icon PNG.
    if (!app || app->identity().default_icon_png.empty()) return std::nullopt;
    // The window icons are decoded already, at several sizes: the largest a tray draws will do.
    GdkPixbuf* pixbuf = default_icon_at_least(largest_tray_icon);
    if (!pixbuf) return std::nullopt;
    return image_from_pixbuf(pixbuf);
}

// An empty list gives an empty menu. The first id that is already in the set fails the whole menu.
Result<TrayMenu> new_tray_menu(std::vector<MenuItem> items) {
    std::set<std::string> ids;
    for (const MenuItem& item : items) {
        if (item.predefined) return fail("the tray menu holds text items only");
        if (!ids.insert(item.id).second) return fail("two tray menu items share the id '" + item.id + "'");
    }
    return TrayMenu{std::move(items)};
}

// Duplicate ids are refused before anything is built. The icon is shrunk once here so that both
// kinds of item copy at most 128 pixels a side. The Tray joins the list only after build succeeds.
Result<void> create_tray_item(TrayItemOptions options) {
    for (const auto& tray : trays())
        if (tray->id() == options.id) return fail("a tray item with the id '" + options.id + "' already exists");
    if (options.icon) options.icon = fit_within(std::move(*options.icon), largest_tray_icon);
    auto tray = std::make_unique<Tray>(std::move(options));
    if (auto built = tray->build(); !built) return built;
    trays().push_back(std::move(tray));
    return {};
}

// Ids are unique because create_tray_item refuses duplicates, so the first match is the only one.
// Erasing it stops the notifier and hides the icon.
bool remove_tray_item(const std::string& id) {
    auto& all = trays();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if ((*it)->id() == id) {
            all.erase(it);
            return true;
        }
    }
    return false;
}

// A known id with false succeeds without doing anything, a known id with true fails, and an
// unknown id fails.
Result<void> tray_item_template_image(const std::string& id, bool as_template) {
    for (const auto& tray : trays()) {
        if (tray->id() != id) continue;
        if (as_template) return fail("this desktop draws tray icons in their own colours only");
        return {};
    }
    return fail("no tray item with the id '" + id + "'");
}

}  // namespace vanu::platform
