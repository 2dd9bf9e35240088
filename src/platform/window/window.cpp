#include "platform/window/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "platform/base/glib_closure.h"
#include "platform/web/command_bridge.h"
#include "platform/web/web_context.h"
#include "platform/window/developer_tools.h"
#include "platform/window/download_routing.h"
#include "platform/window/menu.h"
#include "platform/window/window_group.h"
#include "platform/window/window_owner.h"
#include "util/text_controls.h"

namespace vanu::platform {
namespace {

constexpr const char* window_key = "vanu-window";
constexpr const char* tint_key = "vanu-tint";

std::string css_color(const Rgba& c) {
    return "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
           std::to_string(c.alpha / 255.0) + ")";
}

void add_css(GtkWidget* widget, const std::string& css) {
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The bar for the hidden title-bar style: only the window buttons, transparent, over the page's
// top-right corner so the rest of the top edge stays the page's own. Each button sits on a dark
// disc with a white sign, which reads on a light page and on a dark one alike.
GtkWidget* floating_buttons_bar() {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(""));
    gtk_widget_set_halign(bar, GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    add_css(bar,
            "headerbar { background: transparent; border: none; box-shadow: none; min-height: 0; "
            "padding: 2px 4px; }");
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "vanu-floating");
    static bool styled = false;
    if (!styled) {
        styled = true;
        // Screen-wide, as a widget's own style reaches none of its children; the screen keeps it.
        g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(
            provider,
            "headerbar.vanu-floating button.titlebutton, headerbar.vanu-floating button.titlebutton:backdrop {"
            " background: rgba(0, 0, 0, 0.6); color: #ffffff; border: none; box-shadow: none;"
            " -gtk-icon-shadow: none; border-radius: 50%; }\n"
            "headerbar.vanu-floating button.titlebutton:hover { background: rgba(0, 0, 0, 0.8); }",
            -1, nullptr);
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(bar), GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    return bar;
}

// The name the window manager shows (task switcher, overview, screen readers) is never empty: a
// window without a title of its own goes by the application's name there.
const char* window_manager_name(const std::string& title) {
    if (!title.empty()) return title.c_str();
    const char* name = g_get_application_name();
    return name ? name : "";
}

}  // namespace

Result<std::unique_ptr<Window>> Window::create(WindowOptions options) {
    std::unique_ptr<Window> window(new Window());
    window->label_ = options.label;
    window->on_title_changed_ = std::move(options.on_title_changed);
    window->on_new_window_ = std::move(options.on_new_window);
    window->on_popup_ready_ = std::move(options.on_popup_ready);
    window->allow_navigation_ = std::move(options.allow_navigation);
    window->on_download_requested_ = std::move(options.on_download_requested);
    window->on_download_finished_ = std::move(options.on_download_finished);
    window->is_popup_ = options.is_popup;
    window->title_bar_style_ = options.title_bar;
    route_downloads();

    WebKitWebView* view = nullptr;
    const bool own_view = static_cast<bool>(options.make_web_view);
    if (own_view) {
        view = options.make_web_view();
    } else if (options.related_view) {
        // A popup shares its opener's web process, content manager and settings.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", options.related_view, nullptr));
    } else {
        g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
        view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", manager, nullptr));
    }
    if (!view) return fail("cannot create the web view");
    g_object_ref_sink(view);
    window->view_ = view;
    attach_web_view(view, PageData{options.label, options.is_popup, options.page_config_json});

    if (!options.related_view || own_view) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
        for (const InitScript& script : options.init_scripts) {
            g_autoptr(WebKitUserScript) user_script = webkit_user_script_new(
                script.source.c_str(),
                script.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager, user_script);
        }
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        if (!options.user_agent.empty()) webkit_settings_set_user_agent(settings, options.user_agent.c_str());
        // Script-opened windows from timers and promises reach the new-window hook only with this.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, TRUE);
        webkit_settings_set_enable_developer_extras(settings, developer_tools_enabled);
    }

    GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window_ = GTK_WINDOW(gtk_window);
    give_own_window_group(window->window_);
    g_object_set_data(G_OBJECT(gtk_window), window_key, window.get());
    g_object_set_data(G_OBJECT(view), window_key, window.get());
    // Titles come from pages: no bidi overrides or controls reach the window manager or the bar.
    const std::string title = text::remove_controls_and_bidi_marks(options.title);
    gtk_window_set_default_size(window->window_, static_cast<int>(options.width), static_cast<int>(options.height));
    if (options.min_width || options.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(options.min_width.value_or(0));
        hints.min_height = static_cast<int>(options.min_height.value_or(0));
        gtk_window_set_geometry_hints(window->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window->window_, options.resizable);
    if (options.always_on_top) window->set_always_on_top(true);
    if (options.skip_taskbar) {
        gtk_window_set_skip_taskbar_hint(window->window_, TRUE);
        gtk_window_set_skip_pager_hint(window->window_, TRUE);
    }
    if (options.x && options.y) gtk_window_move(window->window_, *options.x, *options.y);

    GtkWidget* content = GTK_WIDGET(view);
    switch (options.title_bar) {
        case TitleBarStyle::Standard: {
            window->header_ = gtk_header_bar_new();
            gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(window->header_), TRUE);
            // A label of its own: the bar's title would follow the window's, stand-in name included.
            window->title_label_ = gtk_label_new(title.c_str());
            gtk_style_context_add_class(gtk_widget_get_style_context(window->title_label_), GTK_STYLE_CLASS_TITLE);
            gtk_label_set_ellipsize(GTK_LABEL(window->title_label_), PANGO_ELLIPSIZE_END);
            gtk_header_bar_set_custom_title(GTK_HEADER_BAR(window->header_), window->title_label_);
            gtk_window_set_titlebar(window->window_, window->header_);
            break;
        }
        case TitleBarStyle::Transparent: {
            window->header_ = gtk_header_bar_new();
            gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(window->header_), TRUE);
            gtk_header_bar_set_custom_title(GTK_HEADER_BAR(window->header_), gtk_label_new(""));
            gtk_style_context_add_class(gtk_widget_get_style_context(window->header_), "vanu-tinted");
            gtk_window_set_titlebar(window->window_, window->header_);
            break;
        }
        case TitleBarStyle::Hidden: {
            // An empty title-bar widget keeps client-side decorations without a bar.
            GtkWidget* nothing = gtk_event_box_new();
            gtk_widget_set_size_request(nothing, -1, 0);
            gtk_window_set_titlebar(window->window_, nothing);
            GtkWidget* overlay = gtk_overlay_new();
            gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
            window->header_ = floating_buttons_bar();
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window->header_);
            content = overlay;
            break;
        }
    }
    // After the title bar: a header bar set as the title bar hands its own (empty) title to the window.
    gtk_window_set_title(window->window_, window_manager_name(title));
    // The page fills the window below whatever the window puts above it (the application menu).
    window->content_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    window->page_area_ = content;
    gtk_box_pack_end(GTK_BOX(window->content_box_), content, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_window), window->content_box_);
    gtk_widget_show_all(window->content_box_);
    if (window->header_) gtk_widget_show_all(window->header_);
    if (options.background) window->set_background(*options.background);

    window->connect_signals();
    window->connect_new_window_signals();
    window->connect_navigation_policy();
    attach_app_menu(*window);
    // The load goes first: the web process starts on it, and realizing the window (display round
    // trips, the drawing context) then overlaps with that start instead of delaying it.
    if (!options.start_url.empty()) webkit_web_view_load_uri(view, options.start_url.c_str());
    // Pages decide their layout from their first script on (mobile or desktop, canvas sizes): the
    // view gets its size while the window is still hidden, so innerWidth and media queries read
    // then what they read once it is shown. Realizing sizes the window without mapping it; the
    // size reaches the web process behind the load request, long before any document exists.
    WindowOwner* app = window_owner();
    if (options.visible || options.related_view || !app || app->loop_started()) {
        gtk_widget_realize(gtk_window);
    } else {
        // At start-up the web process is being launched and waits for its first messages until
        // the loop runs: the window is realized in the loop's first turn instead, right behind the
        // engine's own queued work (same priority, queued earlier), still long before the page's
        // first document; a size restored from the last run is then in place as well.
        auto* label = new std::string(window->label_);
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            +[](gpointer data) -> gboolean {
                if (Window* w = find_window(*static_cast<std::string*>(data)))
                    gtk_widget_realize(GTK_WIDGET(w->gtk_window()));
                return G_SOURCE_REMOVE;
            },
            label, +[](gpointer data) { delete static_cast<std::string*>(data); });
    }
    if (options.maximized) window->set_maximized(true);
    if (options.related_view) {
        // WebKit loads the opener's request into the view once it has it back; the popup is shown
        // when the page has said which geometry it wants.
        window->focus_when_shown_ = options.focused;
        window->connect_popup_signals();
    } else if (options.visible) {
        if (options.focused) {
            gtk_window_present(window->window_);
        } else {
            gtk_widget_show(gtk_window);
        }
    }
    return window;
}

// In full screen the page has the whole screen: what sits above it (the menu bar) steps aside,
// as the title bar does by itself. F10 still opens the menu: the bar comes back while it is open.
void Window::fullscreen_changed(bool fullscreen) {
    if (!content_box_) return;
    if (fullscreen) {
        if (!hidden_for_fullscreen_.empty()) return;
        g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(content_box_));
        for (GList* child = children; child; child = child->next) {
            auto* widget = GTK_WIDGET(child->data);
            if (widget == page_area_ || !gtk_widget_get_visible(widget)) continue;
            gtk_widget_hide(widget);
            hidden_for_fullscreen_.push_back(widget);
            if (GTK_IS_MENU_SHELL(widget)) {
                g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
                                     auto* self = static_cast<Window*>(data);
                                     // Still full screen: the bar goes again once its menu closes.
                                     for (GtkWidget* w : self->hidden_for_fullscreen_)
                                         if (w == GTK_WIDGET(shell)) gtk_widget_hide(w);
                                 }),
                                 this);
            }
        }
    } else {
        for (GtkWidget* widget : hidden_for_fullscreen_) {
            g_signal_handlers_disconnect_by_data(widget, this);
            gtk_widget_show(widget);
        }
        hidden_for_fullscreen_.clear();
    }
}

void Window::reveal_menu_in_fullscreen() {
    for (GtkWidget* widget : hidden_for_fullscreen_)
        if (GTK_IS_MENU_SHELL(widget)) gtk_widget_show(widget);
}

Window::~Window() {
    if (view_) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_window_properties(view_), this);
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_set_data(G_OBJECT(view_), window_key, nullptr);
        g_object_unref(view_);
    }
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

Window* Window::from_web_view(WebKitWebView* view) {
    return view ? static_cast<Window*>(g_object_get_data(G_OBJECT(view), window_key)) : nullptr;
}

void Window::show() {
    if (!window_) return;
    gtk_widget_show(GTK_WIDGET(window_));
}

void Window::hide() {
    if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

void Window::focus() {
    if (!window_) return;
    gtk_window_present_with_time(window_, gtk_get_current_event_time());
}

bool Window::is_focused() const { return window_ && gtk_window_is_active(window_); }

void Window::set_title(const std::string& title) {
    if (!window_) return;
    // Titles come from pages: no bidi overrides or controls reach the window manager or the bar.
    const std::string shown = text::remove_controls_and_bidi_marks(title);
    gtk_window_set_title(window_, window_manager_name(shown));
    if (title_label_) gtk_label_set_text(GTK_LABEL(title_label_), shown.c_str());
}

void Window::unminimize() {
    if (!window_) return;
    asked_minimized_ = false;
    gtk_window_deiconify(window_);
}

void Window::minimize() {
    if (!window_) return;
    asked_minimized_ = true;
    gtk_window_iconify(window_);
}

bool Window::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool Window::is_minimized() const {
    if (state_reported_) return reported_state_ & GDK_WINDOW_STATE_ICONIFIED;
    return asked_minimized_;
}

bool Window::is_maximized() const {
    if (window_ && gtk_widget_get_realized(GTK_WIDGET(window_)) && state_reported_)
        return reported_state_ & GDK_WINDOW_STATE_MAXIMIZED;
    return asked_maximized_;
}

bool Window::is_fullscreen() const {
    if (state_reported_ && !fullscreen_pending_) return reported_state_ & GDK_WINDOW_STATE_FULLSCREEN;
    return asked_fullscreen_;
}

void Window::set_fullscreen(bool on) {
    if (!window_) return;
    asked_fullscreen_ = on;
    fullscreen_pending_ = state_reported_ && static_cast<bool>(reported_state_ & GDK_WINDOW_STATE_FULLSCREEN) != on;
    if (on) {
        gtk_window_fullscreen(window_);
    } else {
        gtk_window_unfullscreen(window_);
    }
}

void Window::set_maximized(bool on) {
    if (!window_) return;
    asked_maximized_ = on;
    if (on) {
        gtk_window_maximize(window_);
    } else {
        gtk_window_unmaximize(window_);
    }
}

void Window::set_always_on_top(bool on) {
    if (!window_) return;
    keep_above_ = on;
    gtk_window_set_keep_above(window_, on);
}

void Window::set_resizable(bool on) {
    if (window_) gtk_window_set_resizable(window_, on);
}

bool Window::set_background(const Rgba& color) {
    if (background_ && background_->red == color.red && background_->green == color.green &&
        background_->blue == color.blue && background_->alpha == color.alpha)
        return false;
    background_ = color;
    GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
    if (view_) webkit_web_view_set_background_color(view_, &rgba);
    if (!window_) return true;
    // A name of its own, so the screen-wide style reaches this window's widgets only; the style
    // goes with the window.
    static unsigned next_name = 0;
    auto* tint = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window_), tint_key));
    if (!tint) {
        tint = gtk_css_provider_new();
        std::string name = "vanu-window-" + std::to_string(++next_name);
        gtk_widget_set_name(GTK_WIDGET(window_), name.c_str());
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(tint),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_set_data_full(
            G_OBJECT(window_), tint_key, tint, +[](gpointer data) {
                gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(data));
                g_object_unref(data);
            });
    }
    std::string id = std::string("#") + gtk_widget_get_name(GTK_WIDGET(window_));
    std::string background = css_color(color);
    // Perceived brightness decides between dark and light window buttons.
    double brightness = 0.299 * color.red + 0.587 * color.green + 0.114 * color.blue;
    std::string foreground = brightness > 150 ? "rgba(0,0,0,0.8)" : "rgba(255,255,255,0.95)";
    std::string css = "window" + id + " { background-color: " + background + "; }\n" + "window" + id +
                      " headerbar.vanu-tinted, window" + id +
                      " headerbar.vanu-tinted:backdrop { background: " + background + "; border-color: " + background +
                      "; box-shadow: none; color: " + foreground + "; }\n" + "window" + id +
                      " headerbar.vanu-tinted button.titlebutton, window" + id +
                      " headerbar.vanu-tinted button.titlebutton:backdrop { color: " + foreground +
                      "; -gtk-icon-shadow: none; text-shadow: none; }\n" +
                      // The menu bar has no background of its own: its titles take the same contrast.
                      "window" + id + " menubar { color: " + foreground + "; }\n";
    gtk_css_provider_load_from_data(tint, css.c_str(), -1, nullptr);
    return true;
}

void Window::request_close() {
    if (window_) gtk_window_close(window_);
}

void Window::destroy() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void Window::start_dragging() {
    if (!window_) return;
    g_autoptr(GdkEvent) event = gtk_get_current_event();
    guint button = 0;
    gdouble x = 0, y = 0;
    if (event && gdk_event_get_button(event, &button) && gdk_event_get_root_coords(event, &x, &y)) {
        gtk_window_begin_move_drag(window_, static_cast<gint>(button), static_cast<gint>(x), static_cast<gint>(y),
                                   gdk_event_get_time(event));
        return;
    }
    // The page asks from its press or move handler through the bridge, where there is no current
    // event: the move goes on with the press the view saw, while its button is still held (a move
    // started after the release would carry the window with no button down). It starts from the
    // pressed point, so that point stays under the pointer and the window follows it one to one.
    if (!held_press_) return;
    const HeldPress press = *std::exchange(held_press_, std::nullopt);
    // The window manager takes the pointer from here, and the view never hears the release.
    gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), press.x_root, press.y_root, press.time);
}

std::string Window::current_url() const {
    if (!view_) return {};
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void Window::navigate(const std::string& url) {
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

void Window::reload() {
    if (view_) webkit_web_view_reload(view_);
}

bool Window::is_loading() const { return view_ && webkit_web_view_is_loading(view_); }

bool Window::can_go_back() const { return view_ && webkit_web_view_can_go_back(view_); }

void Window::go_back() {
    if (view_) webkit_web_view_go_back(view_);
}

void Window::go_forward() {
    if (view_) webkit_web_view_go_forward(view_);
}

void Window::evaluate_script(const std::string& source) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Window::evaluate_script(const std::string& source, std::function<void(Result<std::string>)> done) {
    if (!view_) {
        done(fail("the window has no web view"));
        return;
    }
    webkit_web_view_evaluate_javascript(
        view_, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
            auto callback = take_closure<void(Result<std::string>)>(data);
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            if (!value) {
                (*callback)(fail(error ? error->message : "evaluation failed"));
                return;
            }
            std::string text;
            if (jsc_value_is_string(value)) {
                g_autofree char* s = jsc_value_to_string(value);
                text = s;
            } else if (!jsc_value_is_undefined(value)) {
                g_autofree char* s = jsc_value_to_json(value, 0);
                if (s) text = s;
            }
            (*callback)(text);
        },
        give_closure(std::move(done)));
}

void Window::set_zoom(double level) {
    if (view_) webkit_web_view_set_zoom_level(view_, level);
}

double Window::zoom() const { return view_ ? webkit_web_view_get_zoom_level(view_) : 1.0; }

int Window::width() const {
    int w = 0, h = 0;
    if (window_) gtk_window_get_size(window_, &w, &h);
    return w;
}

int Window::height() const {
    int w = 0, h = 0;
    if (window_) gtk_window_get_size(window_, &w, &h);
    return h;
}

}  // namespace vanu::platform
