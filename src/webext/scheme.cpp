#include "webext/scheme.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "platform/web/scheme_response.h"
#include "util/mime_types.h"
#include "vanu_webext_scripts.h"
#include "webext/context.h"
#include "webext/controller.h"
#include "webext/web_accessible_filter.h"

namespace vanu::webext {

namespace fs = std::filesystem;

namespace {

constexpr const char* kViewLabelKey = "vanu-ext-page-of";

std::map<std::string, std::weak_ptr<Context>>& served() {
    static std::map<std::string, std::weak_ptr<Context>> contexts;
    return contexts;
}

std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string src_path(std::string path) {
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    g_autofree gchar* escaped = g_uri_escape_string(path.c_str(), "/", FALSE);
    return "/" + std::string(escaped);
}

void refuse(WebKitURISchemeRequest* request, guint status, const std::string& text) {
    g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
    platform::answer_scheme_request(request, status, bytes, "text/plain");
}

// From the name alone: the content may be large, and browsers type extension files by name.
std::string mime_for(const std::string& path) {
    if (path.ends_with(".mjs")) return "text/javascript";
    std::string mime = mime_type_for_path(path);
    if (!mime.empty()) return mime;
    g_autofree gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    g_autofree gchar* guessed = type ? g_content_type_get_mime_type(type) : nullptr;
    return guessed ? guessed : "application/octet-stream";
}

// One request, resolved and opened on a worker thread. Holds only what is safe there: copies and the
// immutable extension.
struct Job {
    WebKitURISchemeRequest* request = nullptr;  // strong
    std::shared_ptr<const Extension> extension;
    std::string label, path, csp;
    // The engine's own files: the background page, and the scripts of its service worker.
    enum class Generated { None, Page, Host, Engine, Worker } generated = Generated::None;
    std::string shim;  // the API shim, for the worker's engine script
    bool any_origin = false;
    // The answer.
    guint status = 200;
    std::string text;                // the error text, or a generated or localised body
    GInputStream* stream = nullptr;  // strong; a file's stream when `text` is not the body
    gint64 length = 0;
    std::string mime;

    ~Job() {
        g_clear_object(&stream);
        g_clear_object(&request);
    }
    void fail(guint code, std::string why) {
        status = code;
        text = std::move(why);
    }
};

Job::Generated generated_kind(const Extension& extension, const std::string& path) {
    using Generated = Job::Generated;
    const auto root = [&](const char* name) { return path == std::string("/") + name; };
    if (root(kGeneratedBackgroundPage)) return Generated::Page;
    if (extension.background().service_worker.empty()) return Generated::None;
    if (root(kGeneratedBackgroundHost)) return Generated::Host;
    if (root(kGeneratedBackgroundEngine)) return Generated::Engine;
    g_autofree gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    if (decoded && decoded == generated_worker_path(extension)) return Generated::Worker;
    return Generated::None;
}

void open_file(Job& job) {
    using Generated = Job::Generated;
    switch (job.generated) {
        case Generated::None: break;
        case Generated::Page:
            job.text = generated_background_page(*job.extension);
            if (job.text.empty()) return job.fail(404, "Not found");
            job.mime = "text/html";
            return;
        case Generated::Host:
            job.text = webext_scripts::worker_host_js;
            job.mime = "text/javascript";
            return;
        case Generated::Engine:
            job.text = std::string(webext_scripts::worker_bridge_js) + "\n" + job.shim;
            job.mime = "text/javascript";
            return;
        case Generated::Worker:
            job.text = job.extension->background().module ? webext_scripts::worker_boot_module_js
                                                          : webext_scripts::worker_boot_js;
            job.mime = "text/javascript";
            return;
    }
    auto file = resolve_resource(job.extension->folder(), job.path);
    if (!file) return job.fail(file.error() == "Forbidden" ? 403 : 404, file.error());
    job.mime = mime_for(*file);
    if (job.mime == "text/css") {
        // Extension style sheets may name messages ("__MSG_@@extension_id__" in url()s).
        gchar* contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr)) return job.fail(404, "Not found");
        job.text = localize_text(*job.extension, job.label, std::string(contents, length));
        g_free(contents);
        return;
    }
    g_autoptr(GFile) gfile = g_file_new_for_path(file->c_str());
    g_autoptr(GFileInputStream) in = g_file_read(gfile, nullptr, nullptr);
    g_autoptr(GFileInfo) info =
        in ? g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr) : nullptr;
    if (!info) return job.fail(404, "Not found");
    job.length = g_file_info_get_size(info);
    job.stream = G_INPUT_STREAM(g_steal_pointer(&in));
}

void answer(Job& job) {
    if (job.status != 200) return refuse(job.request, job.status, job.text);
    // Who may read a file is decided for each request: the engine's memory cache, which the pages
    // of one web process share, must not answer a later asker in the handler's place.
    std::vector<std::pair<std::string, std::string>> headers{{"Cache-Control", "no-store"}};
    // Documents take their policy from their own response, the views set none; a worker's policy
    // is that of its first script.
    const bool html = job.mime == "text/html";
    if ((html || job.generated == Job::Generated::Worker) && !job.csp.empty())
        headers.emplace_back("Content-Security-Policy", job.csp);
    if (job.any_origin) headers.emplace_back("Access-Control-Allow-Origin", "*");
    const std::string mime = html ? "text/html; charset=utf-8" : job.mime;
    if (job.stream) {
        platform::answer_scheme_request(job.request, 200, job.stream, job.length, mime, headers);
    } else {
        g_autoptr(GBytes) bytes = g_bytes_new(job.text.data(), job.text.size());
        platform::answer_scheme_request(job.request, 200, bytes, mime, headers);
    }
}

// The origin of the document that asks, as the engine names it in the Origin header of every CORS
// request (fetch, XHR, module scripts), which a page cannot set. "" without one: the engine sends
// neither Origin nor Referer with the loads of scripts, images, styles and frames here.
std::string requesting_origin(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    return origin ? origin : "";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed || !g_uri_get_host(parsed)) return refuse(request, 404, "Not found");
    const std::string label = g_uri_get_host(parsed);
    auto it = served().find(label);
    std::shared_ptr<Context> context = it == served().end() ? nullptr : it->second.lock();
    if (!context) return refuse(request, 404, "Not found");
    const std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "/";

    // The context's own pages may load every file; any other document (a web page, a frame of
    // another site inside one, another extension's page) only what the manifest lists as web
    // accessible to its origin. The view alone does not tell: frames of other sites share it. Where
    // the engine names no origin, the content filter has already judged the asking document in the
    // web process (web_accessible_filter.h), and the view's top page must be listed as well; while
    // that filter is not yet in force, nothing limited to some pages goes to a page.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const std::string asking = requesting_origin(request);
    const bool own = view && extension_view_label(view) == label &&
                     (asking.empty() || asking == std::string(kExtensionScheme) + "://" + label);
    if (!own && asking.empty() && web_accessible_filter_pending(label)) return refuse(request, 403, "Forbidden");
    if (!own) {
        g_autofree gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
        const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
        const std::string asker = !asking.empty() ? asking + "/" : page ? page : "";
        if (!decoded || !context->extension().is_web_accessible(decoded, asker))
            return refuse(request, 403, "Forbidden");
    }

    // Opening and reading the file happen off the main thread; the engine reads the stream as the
    // page consumes it, so a large file neither stalls the windows nor sits whole in memory.
    auto* job = new Job;
    job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    job->extension = context->extension_ptr();
    job->label = label;
    job->path = path;
    g_autofree gchar* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
    job->csp = unescaped && context->extension().is_sandboxed_page(unescaped)
                   ? context->sandbox_content_security_policy()
                   : context->effective_content_security_policy();
    if (own) job->generated = generated_kind(context->extension(), path);
    if (job->generated == Job::Generated::Engine && context->controller())
        job->shim = context->controller()->apis().shim();
    job->any_origin = !own;
    GTask* task = g_task_new(
        nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer) {
            answer(*static_cast<Job*>(g_task_get_task_data(G_TASK(result))));
        },
        nullptr);
    g_task_set_task_data(
        task, job, +[](gpointer data) { delete static_cast<Job*>(data); });
    g_task_run_in_thread(
        task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
            open_file(*static_cast<Job*>(data));
            g_task_return_boolean(t, TRUE);
        });
    g_object_unref(task);
}

}  // namespace

void register_extension_scheme(WebKitWebContext* context) {
    if (!context || g_object_get_data(G_OBJECT(context), "vanu-ext-scheme")) return;
    g_object_set_data(G_OBJECT(context), "vanu-ext-scheme", GINT_TO_POINTER(1));
    webkit_web_context_register_uri_scheme(context, kExtensionScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kExtensionScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kExtensionScheme);
}

void serve_context(const std::string& label, const std::shared_ptr<Context>& context) { served()[label] = context; }

void stop_serving(const std::string& label) { served().erase(label); }

Result<std::string> resolve_resource(const std::string& folder, const std::string& request_path) {
    // An encoded "/" or NUL could smuggle a separator past the segment check.
    g_autofree gchar* decoded = g_uri_unescape_string(request_path.c_str(), "/");
    if (!decoded) return Error{"Forbidden"};
    fs::path relative;
    std::string_view rest(decoded);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == ".." || segment.find('\\') != std::string_view::npos) return Error{"Forbidden"};
        relative /= std::string(segment);
    }
    if (relative.empty()) return Error{"Not found"};
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return Error{"Not found"};
    const fs::path real = fs::canonical(root / relative, ec);
    if (ec) return Error{"Not found"};
    const std::string root_text = root.string() + "/";
    if (real.string().rfind(root_text, 0) != 0) return Error{"Forbidden"};
    if (!fs::is_regular_file(real, ec)) return Error{"Not found"};
    return real.string();
}

void mark_extension_view(WebKitWebView* view, const std::string& label) {
    g_object_set_data_full(G_OBJECT(view), kViewLabelKey, g_strdup(label.c_str()), g_free);
}

std::string extension_view_label(WebKitWebView* view) {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kViewLabelKey));
    return label ? label : "";
}

std::string generated_background_page(const Extension& extension) {
    const Background& bg = extension.background();
    if (bg.scripts.empty() && bg.service_worker.empty()) return {};
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>\n";
    if (!bg.service_worker.empty()) {
        // The page only holds the worker: the worker's scripts run in a worker global of their own.
        html += std::string("<script src=\"/") + kGeneratedBackgroundHost + "\"></script>\n";
    } else {
        for (const auto& s : bg.scripts) html += "<script src=\"" + html_escape(src_path(s)) + "\"></script>\n";
    }
    html += "</body></html>\n";
    return html;
}

std::string generated_worker_path(const Extension& extension) {
    std::string_view rest = extension.background().service_worker;
    if (rest.empty()) return {};
    // The folder as the page's URL parser makes it: empty and "." segments gone.
    std::string folder = "/";
    for (size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        const std::string_view segment = rest.substr(0, slash);
        rest.remove_prefix(slash + 1);
        if (!segment.empty() && segment != ".") folder.append(segment).push_back('/');
    }
    return folder + kGeneratedBackgroundWorker;
}

}  // namespace vanu::webext
