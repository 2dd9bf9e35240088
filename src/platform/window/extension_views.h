// What the extension host asks of web views it does not own, and the small windows that show an
// extension's own pages.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/window/passkey_dialogs.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vanu::platform {

// The view's address and title; none when it has none.
std::optional<std::string> web_view_address(WebKitWebView* view);
std::optional<std::string> web_view_title(WebKitWebView* view);
bool web_view_is_loading(WebKitWebView* view);
struct ViewSize {
    int width = 0;
    int height = 0;
};
ViewSize web_view_size(WebKitWebView* view);
// WeakWebView and web_view_window_is_active live with the passkey dialogs, which needed them first.

// A window of its own around one web view, centred, hidden (not destroyed) when the user closes it.
class PageWindow {
public:
    // Takes the view (a floating reference, as a freshly made view has).
    PageWindow(WebKitWebView* view, const std::string& title, int width, int height);
    ~PageWindow();
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;

    void load(const std::string& address);
    bool is_visible() const;
    bool is_minimized() const;
    // Restores it when minimised and raises it with the focus.
    void bring_to_front();

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

private:
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace vanu::platform
