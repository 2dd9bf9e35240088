/*
 * Builds WebKit views from a WebViewConfig and attaches bookkeeping to each view as GObject data:
 * the time of the last real input, the address and load state of the shown document, a weak
 * reference to the opener, weak references to the popups it opened, a popup's requested address,
 * and the controller pointer. Signal handlers connected here keep that data current, and destroy
 * notifiers free it with the view. The query functions read the same keys, so they only answer for
 * views that make_web_view built.
 */
#include "webext/web_view_config.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

namespace vanu::webext {
namespace {

constexpr const char* kLastInputKey = "vanu-ext-last-input";
// Five seconds in monotonic microseconds. has_recent_user_input compares how long ago the last
// input was against this value.
constexpr gint64 kActivationMicroseconds = gint64{5} * G_USEC_PER_SEC;

// This one handler serves the button, key and touch signals. It stamps the monotonic time into the
// gint64 that watch_input attached. The lookup is null-checked, so the handler does nothing on a
// view without that data.
gboolean note_input(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* at = static_cast<gint64*>(g_object_get_data(G_OBJECT(widget), kLastInputKey)))
        *at = g_get_monotonic_time();
    return FALSE;  // the page still gets its input
}

constexpr const char* kDocumentKey = "vanu-ext-document";
constexpr const char* kOpenerKey = "vanu-ext-opener";
constexpr const char* kPopupsKey = "vanu-ext-popups";
constexpr const char* kRequestedKey = "vanu-ext-requested";

// The views a view opened, weakly.
using Popups = std::vector<std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>>;

// The list is created on the first popup and owned by the opener's data, so it is deleted with the
// opener. Each entry is a heap GWeakRef, and its deleter clears and frees it. A closed popup
// leaves an empty ref behind, which opened_view skips. Nothing here removes entries.
void add_popup(WebKitWebView* opener, WebKitWebView* popup) {
    auto* popups = static_cast<Popups*>(g_object_get_data(G_OBJECT(opener), kPopupsKey));
    if (!popups) {
        popups = new Popups();
        g_object_set_data_full(
            G_OBJECT(opener), kPopupsKey, popups, +[](gpointer p) { delete static_cast<Popups*>(p); });
    }
    auto* ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, popup);
    popups->emplace_back(
        ref, +[](GWeakRef* r) {
            g_weak_ref_clear(r);
            g_free(r);
        });
}

struct ShownDocument {
    std::string address;
    // This flag, with provisional, lets committed_address tell "nothing shown yet" apart from
    // "showing something while another load runs".
    bool committed = false;    // some document has been shown
    bool provisional = false;  // a load has started and not committed or failed
};

ShownDocument* shown_document(WebKitWebView* view) {
    return static_cast<ShownDocument*>(g_object_get_data(G_OBJECT(view), kDocumentKey));
}

void watch_document(WebKitWebView* view) {
    g_object_set_data_full(
        G_OBJECT(view), kDocumentKey, new ShownDocument(), +[](gpointer p) { delete static_cast<ShownDocument*>(p); });
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         ShownDocument* shown = shown_document(v);
                         // Example: a view showing A starts loading B. provisional becomes true
                         // and address stays A, so committed_address gives nullopt until B commits
                         // and address becomes B.
                         if (event == WEBKIT_LOAD_STARTED) {
                             shown->provisional = true;
                         } else if (event == WEBKIT_LOAD_COMMITTED) {
                             const char* uri = webkit_web_view_get_uri(v);
                             shown->address = uri ? uri : "";
                             shown->committed = true;
                             shown->provisional = false;
                         } else if (event == WEBKIT_LOAD_FINISHED) {
                             // A load that fails before it commits gets here without the COMMITTED
                             // branch, so the address of the earlier document stays valid again.
                             shown->provisional = false;  // committed, or failed before it
                         }
                     }),
                     nullptr);
    // Same-document moves (fragments, history.pushState) change the address, not the document.
    g_signal_connect(view, "notify::uri", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                         ShownDocument* shown = shown_document(v);
                         const char* uri = webkit_web_view_get_uri(v);
                         // The uri is only taken when no load is in flight. This keeps the address
                         // of a pending load from replacing the shown document's, while fragment
                         // and pushState changes still update it.
                         if (shown->committed && !shown->provisional && uri) shown->address = uri;
                     }),
                     nullptr);
}

void watch_input(WebKitWebView* view) {
    // A zero stamp means no input yet. has_recent_user_input checks for zero, so a new view never
    // counts as recently used.
    g_object_set_data_full(G_OBJECT(view), kLastInputKey, g_new0(gint64, 1), g_free);
    for (const char* signal : {"button-press-event", "key-press-event", "touch-event"})
        g_signal_connect(view, signal, G_CALLBACK(note_input), nullptr);
}

}  // namespace

WebKitWebView* make_web_view(const WebViewConfig& config) {
    WebKitWebView* view = nullptr;
    if (config.related_view) {
        // A popup shares the opener's web process (and so its web context), with a content
        // manager of its own so the controller knows which view sends.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", config.related_view,
                                            "user-content-manager", config.user_content_manager.get(), "settings",
                                            webkit_web_view_get_settings(config.related_view), nullptr));
    } else {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", config.context.get(),
                                            "user-content-manager", config.user_content_manager.get(), nullptr));
    }
    if (!view) return nullptr;
    if (!config.cors_allowlist.empty()) {
        std::vector<const gchar*> list;
        for (const auto& entry : config.cors_allowlist) list.push_back(entry.c_str());
        list.push_back(nullptr);
        // WebKit takes a NULL-terminated array. The c_str pointers belong to config, which
        // outlives this call.
        webkit_web_view_set_cors_allowlist(view, list.data());
    }
    // The view carries no destroy notifier for this pointer, so it never frees the controller.
    if (config.controller) g_object_set_data(G_OBJECT(view), kControllerTag, config.controller);
    if (config.related_view) {
        // Weakly: the opener may close first.
        auto* opener = g_new0(GWeakRef, 1);
        g_weak_ref_init(opener, config.related_view);
        g_object_set_data_full(
            G_OBJECT(view), kOpenerKey, opener, +[](gpointer p) {
                g_weak_ref_clear(static_cast<GWeakRef*>(p));
                g_free(p);
            });
        // Registering the popup under its opener is what lets opened_view find it by page id.
        add_popup(config.related_view, view);
        if (!config.requested_address.empty())
            g_object_set_data_full(G_OBJECT(view), kRequestedKey, g_strdup(config.requested_address.c_str()), g_free);
    }
    // Both watchers are connected before on_created runs. GObject calls handlers in the order they
    // were connected, so handlers that on_created adds to the same signals see the bookkeeping
    // already updated.
    watch_input(view);
    watch_document(view);
    if (config.on_created) config.on_created(view);
    return view;
}

std::optional<std::string> committed_address(WebKitWebView* view) {
    const ShownDocument* shown = view ? shown_document(view) : nullptr;
    // This returns nullopt during any provisional load, even when an earlier document is still on
    // screen.
    if (!shown || !shown->committed || shown->provisional) return std::nullopt;
    return shown->address;
}

bool has_recent_user_input(WebKitWebView* view) {
    auto* at = view ? static_cast<gint64*>(g_object_get_data(G_OBJECT(view), kLastInputKey)) : nullptr;
    // Example: input at time t. At t+4.9 s this is true; at exactly t+5 s the strict < makes it
    // false.
    return at && *at != 0 && g_get_monotonic_time() - *at < kActivationMicroseconds;
}

WebKitWebView* opener_of(WebKitWebView* view) {
    auto* opener = view ? static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(view), kOpenerKey)) : nullptr;
    if (!opener) return nullptr;
    // g_weak_ref_get gives a strong reference or null. It is dropped at once, so the returned
    // pointer is borrowed.
    gpointer alive = g_weak_ref_get(opener);
    if (alive) g_object_unref(alive);  // its window holds it
    return static_cast<WebKitWebView*>(alive);
}

std::optional<std::string> requested_address(WebKitWebView* view) {
    const char* requested = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kRequestedKey)) : nullptr;
    const ShownDocument* shown = view ? shown_document(view) : nullptr;
    // Before the first commit, this returns the requested address even while a load is
    // provisional.
    if (!requested || (shown && shown->committed)) return std::nullopt;
    return std::string(requested);
}

// Depth-first search through popups and their popups in turn; the first view whose page id matches
// wins. Dead refs are skipped, and so is their subtree.
WebKitWebView* opened_view(WebKitWebView* opener, std::uint64_t page_id) {
    auto* popups = opener ? static_cast<Popups*>(g_object_get_data(G_OBJECT(opener), kPopupsKey)) : nullptr;
    if (!popups) return nullptr;
    for (const auto& ref : *popups) {
        gpointer alive = g_weak_ref_get(ref.get());
        if (!alive) continue;
        auto* popup = static_cast<WebKitWebView*>(alive);
        g_object_unref(alive);  // its window holds it
        if (webkit_web_view_get_page_id(popup) == page_id) return popup;
        if (WebKitWebView* further = opened_view(popup, page_id)) return further;
    }
    return nullptr;
}

Controller* controller_of(WebKitWebView* view) {
    if (!view) return nullptr;
    return static_cast<Controller*>(g_object_get_data(G_OBJECT(view), kControllerTag));
}

}  // namespace vanu::webext
