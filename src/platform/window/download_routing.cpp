/*
 * Connects one handler to the web context's download-started signal and attaches a heap Record to
 * each download it takes. The record copies the window's label, address and both hooks at start.
 * decide-destination then asks the requested hook for a path, failed marks the record, and
 * finished reports the outcome to the finished hook. Downloads from a view with no window, or
 * whose window has no requested hook, are left to the engine.
 */
#include "platform/window/download_routing.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/web/web_context.h"
#include "platform/window/window.h"

namespace vanu::platform {
namespace {

// The object-data key under which each download's Record is stored.
constexpr const char* download_key = "vanu-download";

}  // namespace

// Routes the web context's downloads to the hooks of the window whose web view started them. Each
// download carries its own record, so two downloads of one address never share anything.
struct DownloadRouting {
    struct Record {
        std::uint64_t id = 0;
        std::string label;
        std::string url;
        std::optional<std::string> path;
        bool refused = false;
        bool failed = false;
        DownloadRequestedHook requested;
        DownloadFinishedHook finished;
    };

    // The static flag keeps this to one connection per process; a second one would route every
    // download twice.
    static void install() {
        static bool installed = false;
        if (installed) return;
        installed = true;
        g_signal_connect(web_context(), "download-started", G_CALLBACK(started), nullptr);
    }

    static void started(WebKitWebContext*, WebKitDownload* download, gpointer) {
        Window* window = Window::from_web_view(webkit_download_get_web_view(download));
        if (!window || !window->on_download_requested_) return;  // the engine's own handling
        // The counter is process-wide and pre-incremented, so ids start at 1 and 0, the Record
        // default, never names a started download.
        static std::uint64_t next_id = 0;
        auto* record = new Record();
        record->id = ++next_id;
        record->label = window->label();
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        record->url = uri ? uri : "";
        // The hooks are copied now, so later changes to the window's hooks, or its closing, do not
        // reach a download already running.
        record->requested = window->on_download_requested_;
        record->finished = window->on_download_finished_;
        // The destroy notify frees the record together with the download object, so no handler
        // deletes it.
        g_object_set_data_full(
            G_OBJECT(download), download_key, record, +[](gpointer data) { delete static_cast<Record*>(data); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                             if (auto* r = static_cast<Record*>(g_object_get_data(G_OBJECT(d), download_key)))
                                 r->failed = true;
                         }),
                         nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(finished), nullptr);
    }

    static gboolean decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer) {
        auto* record = static_cast<Record*>(g_object_get_data(G_OBJECT(download), download_key));
        if (!record) return FALSE;
        DownloadRequested event{record->id, record->url, suggested_filename ? suggested_filename : ""};
        std::optional<std::string> path = record->requested(record->label, event);
        // A nullopt from the hook refuses: the download is cancelled and marked refused, which
        // keeps finished from reporting it. TRUE tells the engine the destination has been dealt
        // with.
        if (!path) {
            record->refused = true;
            webkit_download_cancel(download);
            return TRUE;
        }
        record->path = *path;
        // The hook may have reserved the name with an empty file of its own.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, path->c_str());
        return TRUE;
    }

    static void finished(WebKitDownload* download, gpointer) {
        auto* record = static_cast<Record*>(g_object_get_data(G_OBJECT(download), download_key));
        // A refused download, or one whose window had no finished hook, reports nothing; success
        // is simply that failed never fired.
        if (!record || record->refused || !record->finished) return;
        DownloadFinished event{record->id, record->url, record->path, !record->failed};
        // When decide-destination stored no path, the engine's own destination is reported
        // instead.
        if (!event.path) {
            const char* destination = webkit_download_get_destination(download);
            if (destination) event.path = destination;
        }
        record->finished(record->label, event);
    }
};

void route_downloads() { DownloadRouting::install(); }

}  // namespace vanu::platform
