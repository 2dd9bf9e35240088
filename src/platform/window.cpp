/*
 * Builds a top-level GTK window around a WebKit web view and passes its events on to the
 * Application. Window::create makes the view (a popup shares its opener's process through
 * "related-view"; any other view uses the process web context with its own content manager, init
 * scripts and settings), picks one of three title-bar styles, connects signals, then loads and
 * shows. Both the GTK window and the view carry a pointer back to their Window under window_key,
 * which from_web_view reads. The setters record what was asked in asked_* flags, and the
 * window-state handler records what the window manager reports; the is_* queries prefer the report
 * once one has arrived. After the GTK window's "destroy", window_ is null and the methods that
 * need it return early.
 */
#include "platform/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/application.h"
#include "platform/command_bridge.h"
#include "platform/web_context.h"

namespace vanu::platform {
namespace {

// Key for the back pointer stored on both the GTK window and the web view; the destructor clears
// the view's copy so from_web_view on a surviving view then returns null.
constexpr const char* window_key = "vanu-window";

// Color channels are 0-255 integers, and alpha becomes a fraction through std::to_string, e.g.
// {255,128,0,128} gives "rgba(255,128,0,0.501961)".
std::string css_color(const Rgba& c) {
    return "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
           std::to_string(c.alpha / 255.0) + ")";
}

// The provider goes on this one widget's style context at application priority, so the rules reach
// only that widget and not its children; the style context keeps its own reference, so ours is
// dropped right away. The result of loading is not checked, so CSS that fails to parse is not
// reported here.
void add_css(GtkWidget* widget, const std::string& css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// The bar for the hidden title-bar style: only the window buttons, transparent, over the page's
// top-right corner so the rest of the top edge stays the page's own.
GtkWidget* floating_buttons_bar() {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // An empty custom title means no title text is drawn, leaving only the window buttons.
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(""));
    // End and start alignment keep the bar at its natural size in the overlay's top-right corner
    // instead of stretching it over the page.
    gtk_widget_set_halign(bar, GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    add_css(bar, "headerbar { background: transparent; border: none; box-shadow: none; min-height: 0; "
                 "padding: 2px 4px; }");
    return bar;
}

}  // namespace

// The order matters: the view exists and is attached before scripts and settings are applied, the
// GTK window is built around it, signals are connected, and only then does the first load start
// and the window show.
Result<std::unique_ptr<Window>> Window::create(WindowOptions options) {
    std::unique_ptr<Window> window(new Window());
    window->label_ = options.label;
    window->on_title_changed_ = std::move(options.on_title_changed);

    WebKitWebView* view = nullptr;
    if (options.related_view) {
        // A popup shares its opener's web process, content manager and settings.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", options.related_view, nullptr));
    } else {
        // The view takes its own reference to the manager through the construct property, so ours
        // is dropped once the view exists.
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager",
                                            manager, nullptr));
        g_object_unref(manager);
    }
    if (!view) return fail("cannot create the web view");
    // The view starts with a floating reference; sinking it gives the Window a reference of its
    // own, so the view outlives the GTK window's destruction until ~Window releases it.
    g_object_ref_sink(view);
    window->view_ = view;
    attach_web_view(view, PageData{options.label, options.is_popup, options.page_config_json});

    // Only views that are not popups get scripts and settings; a popup's content manager and
    // settings come from its opener, so adding them again would change the opener too.
    if (!options.related_view) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
        for (const InitScript& script : options.init_scripts) {
            // Each init script runs at document start, in the top frame only or in every frame, as
            // its all_frames flag says; the manager keeps its own reference, so ours is released
            // at once.
            WebKitUserScript* user_script = webkit_user_script_new(
                script.source.c_str(),
                script.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager, user_script);
            webkit_user_script_unref(user_script);
        }
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        if (!options.user_agent.empty()) webkit_settings_set_user_agent(settings, options.user_agent.c_str());
        // Script-opened windows from timers and promises reach the new-window hook only with this.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, TRUE);
        // Developer extras turn on the web inspector for this view.
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    }

    GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window_ = GTK_WINDOW(gtk_window);
    g_object_set_data(G_OBJECT(gtk_window), window_key, window.get());
    g_object_set_data(G_OBJECT(view), window_key, window.get());
    gtk_window_set_title(window->window_, options.title.c_str());
    // This is only the starting size; the user may resize the window afterwards when it is
    // resizable.
    gtk_window_set_default_size(window->window_, static_cast<int>(options.width), static_cast<int>(options.height));
    // Minimum-size hints are set only when at least one minimum is given, and a missing one counts
    // as 0: min_width 400 alone gives a 400 by 0 minimum.
    if (options.min_width || options.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(options.min_width.value_or(0));
        hints.min_height = static_cast<int>(options.min_height.value_or(0));
        gtk_window_set_geometry_hints(window->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window->window_, options.resizable);
    if (options.always_on_top) window->set_always_on_top(true);
    // The window is placed only when both coordinates are given; one alone is ignored.
    if (options.x && options.y) gtk_window_move(window->window_, *options.x, *options.y);

    GtkWidget* content = GTK_WIDGET(view);
    switch (options.title_bar) {
        case TitleBarStyle::Standard: {
            window->header_ = gtk_header_bar_new();
            gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(window->header_), TRUE);
            gtk_header_bar_set_title(GTK_HEADER_BAR(window->header_), options.title.c_str());
            gtk_window_set_titlebar(window->window_, window->header_);
            break;
        }
        case TitleBarStyle::Transparent: {
            window->header_ = gtk_header_bar_new();
            gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(window->header_), TRUE);
            gtk_header_bar_set_custom_title(GTK_HEADER_BAR(window->header_), gtk_label_new(""));
            // The "vanu-tinted" class is what lets set_background's CSS paint this bar in the page
            // color.
            gtk_style_context_add_class(gtk_widget_get_style_context(window->header_), "vanu-tinted");
            gtk_window_set_titlebar(window->window_, window->header_);
            break;
        }
        case TitleBarStyle::Hidden: {
            // An empty title-bar widget keeps client-side decorations without a bar.
            GtkWidget* nothing = gtk_event_box_new();
            // A zero-height request makes the empty title-bar widget take no space.
            gtk_widget_set_size_request(nothing, -1, 0);
            gtk_window_set_titlebar(window->window_, nothing);
            // The overlay stacks the floating button bar over the view, so the page fills the
            // whole window.
            GtkWidget* overlay = gtk_overlay_new();
            gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
            window->header_ = floating_buttons_bar();
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window->header_);
            content = overlay;
            break;
        }
    }
    // Only the content and header are shown here; the GTK window itself stays hidden until
    // options.visible decides below.
    gtk_container_add(GTK_CONTAINER(gtk_window), content);
    gtk_widget_show_all(content);
    if (window->header_) gtk_widget_show_all(window->header_);
    // The background is applied after header_ exists, so a Transparent bar is tinted as well.
    if (options.background) window->set_background(*options.background);

    // Signals are connected before maximizing and before the first load starts, so the state
    // change and the load events are reported.
    window->connect_signals();
    // Maximizing before the window is shown records asked_maximized_, which is_maximized returns
    // until the window is realized and a state has been reported.
    if (options.maximized) window->set_maximized(true);
    if (!options.start_url.empty()) webkit_web_view_load_uri(view, options.start_url.c_str());
    if (options.visible) {
        if (options.focused) {
            // Presenting also raises and focuses the window; a plain show only maps it.
            gtk_window_present(window->window_);
        } else {
            gtk_widget_show(gtk_window);
        }
    }
    return window;
}

// Every handler receives this Window as its data, which lets the destructor remove all of them
// with one disconnect by data.
void Window::connect_signals() {
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         // Returning TRUE stops the default handler, so the window stays open when
                         // the Application refuses the close; FALSE lets GTK destroy it.
                         return Application::instance()->notify_close_requested(*self) ? FALSE : TRUE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Window*>(data);
                         // Cleared before notifying, so later method calls and the destructor do
                         // not touch the widget being destroyed.
                         self->window_ = nullptr;
                         Application::instance()->notify_destroyed(*self);
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         Application::instance()->notify_focused(*static_cast<Window*>(data));
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         // From the first report on, is_minimized and is_fullscreen use the
                         // reported state instead of the asked flags.
                         self->state_reported_ = true;
                         self->reported_state_ = event->new_window_state;
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         // Only the start and the finish of a load are passed on; an absent URI is
                         // reported as "".
                         if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
                         const char* uri = webkit_web_view_get_uri(view);
                         Application::instance()->notify_page_load(
                             *static_cast<Window*>(data),
                             event == WEBKIT_LOAD_STARTED ? LoadEvent::Started : LoadEvent::Finished, uri ? uri : "");
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         Application::instance()->notify_web_process_terminated(*static_cast<Window*>(data));
                     }),
                     this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         auto* self = static_cast<Window*>(data);
                         if (!self->on_title_changed_) return;
                         const char* title = webkit_web_view_get_title(self->view_);
                         self->on_title_changed_(title ? title : "");
                     }),
                     this);
}

Window::~Window() {
    if (view_) {
        // The view's handlers are removed first, so no signal reaches this Window while it is
        // being destroyed.
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_set_data(G_OBJECT(view_), window_key, nullptr);
        g_object_unref(view_);
    }
    if (window_) {
        // The window's handlers are removed before destroying it, so its "destroy" handler does
        // not notify the Application about a Window that is already being deleted.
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
    // Passing the current event's time lets the window manager treat the request as coming from
    // the user's action.
    gtk_window_present_with_time(window_, gtk_get_current_event_time());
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
    // Once the window manager has reported a state, that report counts; before that, the last
    // minimize or unminimize request is returned.
    if (state_reported_) return reported_state_ & GDK_WINDOW_STATE_ICONIFIED;
    return asked_minimized_;
}

bool Window::is_maximized() const {
    // The reported state is used only while the window is realized; otherwise the last
    // set_maximized request is returned.
    if (window_ && gtk_widget_get_realized(GTK_WIDGET(window_)) && state_reported_)
        return reported_state_ & GDK_WINDOW_STATE_MAXIMIZED;
    return asked_maximized_;
}

bool Window::is_fullscreen() const {
    if (state_reported_) return reported_state_ & GDK_WINDOW_STATE_FULLSCREEN;
    return asked_fullscreen_;
}

void Window::set_fullscreen(bool on) {
    if (!window_) return;
    asked_fullscreen_ = on;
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

void Window::set_background(const Rgba& color) {
    GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
    // The view's color is set even after the GTK window is gone; the CSS only while it exists.
    if (view_) webkit_web_view_set_background_color(view_, &rgba);
    if (!window_) return;
    // The window's provider matches its own "window" node, while the header's provider matches
    // only a header carrying "vanu-tinted", so a Standard title bar keeps its theme colors.
    std::string css = "window, headerbar.vanu-tinted { background: " + css_color(color) + "; }";
    add_css(GTK_WIDGET(window_), css);
    if (header_) add_css(header_, css);
}

void Window::request_close() {
    // Closing goes through "delete-event", so the Application may refuse it; destroy() bypasses
    // that question.
    if (window_) gtk_window_close(window_);
}

void Window::destroy() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void Window::start_dragging() {
    if (!window_) return;
    // The move starts from the current event's root position, button and time; without a current
    // event it uses button 1 at 0,0 with the current time, and a button that cannot be read stays
    // 1.
    GdkEvent* event = gtk_get_current_event();
    gint x = 0, y = 0;
    guint button = 1;
    guint32 time = GDK_CURRENT_TIME;
    if (event) {
        gdouble rx = 0, ry = 0;
        if (gdk_event_get_root_coords(event, &rx, &ry)) {
            x = static_cast<gint>(rx);
            y = static_cast<gint>(ry);
        }
        gdk_event_get_button(event, &button);
        time = gdk_event_get_time(event);
        gdk_event_free(event);
    }
    gtk_window_begin_move_drag(window_, static_cast<gint>(button), x, y, time);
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

bool Window::can_go_back() const { return view_ && webkit_web_view_can_go_back(view_); }

void Window::go_back() {
    if (view_) webkit_web_view_go_back(view_);
}

void Window::go_forward() {
    if (view_) webkit_web_view_go_forward(view_);
}

// Fire and forget: the result and any error are discarded.
void Window::evaluate_script(const std::string& source) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Without a view, `done` is called at once with an error; otherwise it is called exactly once from
// the asynchronous completion.
void Window::evaluate_script(const std::string& source, std::function<void(Result<std::string>)> done) {
    if (!view_) {
        done(fail("the window has no web view"));
        return;
    }
    // The callback goes to the heap as the call's user data; the completion takes ownership in a
    // unique_ptr, so it is freed after its one call on every path.
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> callback(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            if (!value) {
                std::string message = error ? error->message : "evaluation failed";
                if (error) g_error_free(error);
                (*callback)(fail(message));
                return;
            }
            std::string text;
            // Strings come back without quotes, undefined as "", and other values as JSON: "hi"
            // gives hi, 42 gives 42, {a:1} gives {"a":1}; a value that cannot be made JSON leaves
            // the text empty.
            if (jsc_value_is_string(value)) {
                char* s = jsc_value_to_string(value);
                text = s;
                g_free(s);
            } else if (!jsc_value_is_undefined(value)) {
                char* s = jsc_value_to_json(value, 0);
                if (s) text = s;
                g_free(s);
            }
            g_object_unref(value);
            (*callback)(text);
        },
        callback);
}

void Window::set_zoom(double level) {
    if (view_) webkit_web_view_set_zoom_level(view_, level);
}

// Without a view the zoom is reported as 1.0, the normal level.
double Window::zoom() const { return view_ ? webkit_web_view_get_zoom_level(view_) : 1.0; }

int Window::width() const {
    int w = 0, h = 0;
    // The size is 0 by 0 once the GTK window is destroyed.
    if (window_) gtk_window_get_size(window_, &w, &h);
    return w;
}

int Window::height() const {
    int w = 0, h = 0;
    if (window_) gtk_window_get_size(window_, &w, &h);
    return h;
}

}  // namespace vanu::platform
