// An application window: one GTK window holding one web view, known by its label.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vanu::platform {

enum class TitleBarStyle {
    Standard,     // the usual bar with the title
    Transparent,  // the bar stays, without a title, tinted by the window's background colour
    Hidden,       // no bar: a slim transparent strip with the window buttons over the page
};

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// A script run at document start, in the order added.
struct InitScript {
    std::string source;
    bool all_frames = false;
};

class Window;

// A page's request for a new window (window.open, a link with a target).
struct TopNavigation {
    std::string destination;
    std::string shown;          // the address of the document shown now, "" before the first
    bool user_gesture = false;  // the user's click or key press is behind it, as the engine tells
};

struct NewWindowRequest {
    std::string url;            // the requested address, "" when none
    bool link_click = false;    // a link's target: such a request never carries a size
    bool user_gesture = false;  // the user's click or key press is behind the request
    // A script's window.open, as its page told just before the engine asked: whether its features
    // ask for a size. Absent when the page told nothing (the engine's geometry then decides).
    std::optional<bool> asks_for_size;
    // The sides it asked for, known before the popup's first document.
    std::optional<int> width, height;
};

// The size and position a page asked for when it opened a popup; a side it left out is absent.
struct RequestedGeometry {
    std::optional<int> x, y, width, height;
};

// Answers a page's request for a new window with a popup built on `related_view` = the opener's
// web view, or nullptr to refuse it.
using NewWindowHook = std::function<Window*(Window& opener, const NewWindowRequest& request)>;
// Called once a popup's page has said what geometry it wants: true shows the popup with it, false
// refuses the request and closes the popup.
using PopupReadyHook = std::function<bool(Window& popup, const RequestedGeometry& requested)>;

// A download the web view started by itself (a link with `download`, an attachment, a response
// it cannot show). `id` tells this download from every other one, also of the same address.
struct DownloadRequested {
    std::uint64_t id = 0;
    std::string url;
    std::string suggested_filename;  // the engine's proposal, "" when none
};
struct DownloadFinished {
    std::uint64_t id = 0;
    std::string url;
    std::optional<std::string> path;  // the destination, when one was set
    bool success = false;
};
// Returns the path to save to, or nullopt to refuse the download. The file at the path may exist
// (a placeholder the hook created to reserve the name): the download writes over it.
using DownloadRequestedHook =
    std::function<std::optional<std::string>(const std::string& label, const DownloadRequested&)>;
// Called when an accepted download has ended; the window of `label` may be gone by then.
using DownloadFinishedHook = std::function<void(const std::string& label, const DownloadFinished&)>;

struct WindowOptions {
    std::string label;
    std::string start_url;
    std::string title;
    bool visible = false;
    bool focused = false;
    std::string user_agent;
    bool resizable = true;
    bool maximized = false;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool always_on_top = false;
    // Left out of the desktop's task bar and pager.
    bool skip_taskbar = false;
    TitleBarStyle title_bar = TitleBarStyle::Standard;
    std::optional<Rgba> background;
    std::vector<InitScript> init_scripts;
    // The page's configuration object (window.vanuConfig), carried to each document of the view.
    std::string page_config_json;
    bool is_popup = false;
    // Popups: the view that asked for the window, and the requested geometry.
    WebKitWebView* related_view = nullptr;
    // Builds the web view instead of the window (a view joined to an extension controller): a
    // floating reference, on the process's web context. The init scripts and settings then go
    // into its own content manager, popups included.
    std::function<WebKitWebView*()> make_web_view;
    std::optional<int> x, y;
    std::function<void(const std::string& title)> on_title_changed;
    NewWindowHook on_new_window;
    PopupReadyHook on_popup_ready;
    // Navigations of the top document, judged on their response (the engine's request for a
    // navigation does not tell the top document's from a frame's own): those the hook refuses are
    // dropped before anything is shown. Downloads are not shown and not judged. Without a hook all
    // are made.
    std::function<bool(const TopNavigation&)> allow_navigation;
    DownloadRequestedHook on_download_requested;
    DownloadFinishedHook on_download_finished;
};

enum class LoadEvent { Started, Finished };

class Window {
public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    bool is_popup() const { return is_popup_; }
    TitleBarStyle title_bar_style() const { return title_bar_style_; }

    void show();
    void hide();
    void focus();
    // The window has the keyboard focus of the desktop.
    bool is_focused() const;
    void set_title(const std::string& title);
    void unminimize();
    void minimize();
    bool is_visible() const;
    bool is_minimized() const;
    bool is_maximized() const;
    bool is_fullscreen() const;
    void set_fullscreen(bool on);
    void set_maximized(bool on);
    void set_always_on_top(bool on);
    bool is_always_on_top() const { return keep_above_; }
    void set_resizable(bool on);
    // The window's and the page's background; a tinted title bar takes it too, its window buttons
    // drawn in a colour that stands out against it. False when it already was that colour: nothing
    // is restyled then (every page of a steady site reports the same colour as it loads).
    bool set_background(const Rgba& color);
    // Asks the window to close, as the user's close button does (the close hook may keep it open).
    void request_close();
    // Closes without asking.
    void destroy();
    void start_dragging();

    // The web view's current address, "" when it has none.
    std::string current_url() const;
    void navigate(const std::string& url);
    void reload();
    // The web view is loading a page now.
    bool is_loading() const;
    bool can_go_back() const;
    void go_back();
    void go_forward();
    // Runs script text in the page's top frame; the result is dropped.
    void evaluate_script(const std::string& source);
    void evaluate_script(const std::string& source, std::function<void(Result<std::string>)> done);
    void set_zoom(double level);
    double zoom() const;

    // Inner size in logical pixels, and position of the frame.
    int width() const;
    int height() const;

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    // The title-bar widget (the slim bar of the hidden style), and the vertical box whose last
    // child is the page: room for the application menu.
    GtkWidget* header_bar() const { return header_; }
    GtkWidget* content_box() const { return content_box_; }

    static Window* from_web_view(WebKitWebView* view);

private:
    friend class Application;
    Window() = default;
    static Result<std::unique_ptr<Window>> create(WindowOptions options);
    void connect_signals();
    void connect_new_window_signals();
    void connect_navigation_policy();
    void connect_popup_signals();
    void show_popup(const RequestedGeometry& requested);
    void fullscreen_changed(bool fullscreen);

    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* header_ = nullptr;
    GtkWidget* title_label_ = nullptr;  // the standard title bar's title
    GtkWidget* content_box_ = nullptr;
    GtkWidget* page_area_ = nullptr;
    // What full screen hid above the page (the menu bar), shown again when it ends.
    std::vector<GtkWidget*> hidden_for_fullscreen_;
    void reveal_menu_in_fullscreen();
    bool is_popup_ = false;
    bool focus_when_shown_ = false;
    TitleBarStyle title_bar_style_ = TitleBarStyle::Standard;
    std::optional<Rgba> background_;
    // What the page said of the window.open on its way to the engine (see NewWindowRequest).
    std::optional<bool> open_asks_for_size_;
    std::optional<int> open_width_, open_height_;
    // The geometry of a popup's first window-properties change: what its page asked for.
    std::optional<RequestedGeometry> requested_geometry_;
    bool keep_above_ = false;
    // The mouse button pressed in the web view and not yet released: the time and screen point of
    // its press.
    struct HeldPress {
        unsigned button = 0;
        std::uint32_t time = 0;
        int x_root = 0, y_root = 0;
    };
    std::optional<HeldPress> held_press_;
    // What we last asked for, for window managers that report nothing.
    bool asked_fullscreen_ = false;
    // A full-screen request the window manager has not answered yet: until it does, the window
    // counts as what was asked, so a page does not read the old state as the user leaving.
    bool fullscreen_pending_ = false;
    bool asked_maximized_ = false;
    bool asked_minimized_ = false;
    bool state_reported_ = false;
    unsigned reported_state_ = 0;
    std::function<void(const std::string&)> on_title_changed_;
    NewWindowHook on_new_window_;
    PopupReadyHook on_popup_ready_;
    std::function<bool(const TopNavigation&)> allow_navigation_;
    // The last navigation the engine asked about, and whether a user action was behind it.
    std::string asked_navigation_;
    bool asked_with_gesture_ = false;
    std::string shown_url_;  // the committed top document's address
    // Asks the hook about a top-document load going to `destination`.
    bool judge_top_navigation(const std::string& destination);
    DownloadRequestedHook on_download_requested_;
    DownloadFinishedHook on_download_finished_;
    friend struct DownloadRouting;
};

}  // namespace vanu::platform
