/*
 * Runs a libsoup server on a private GLib main context inside a dedicated thread, so tests get
 * answers without turning any loop themselves. The constructor blocks on a promise until the
 * thread reports the bound port, where 0 means certificate loading or listening failed. Each
 * request is turned into an HttpRequest, appended to a mutex-guarded log and answered by the
 * handler routed to its exact path. After logging, the condition variable is signalled, so
 * wait_for and wait_for_next can wake test threads. The destructor posts a quit into that loop and
 * joins the thread.
 */
#include "http_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <future>
#include <stdexcept>

namespace vanu::test {

// Plain map lookup: handle() stores names lower-cased, so a caller must pass a lower-case name
// ("host", not "Host") or get "".
std::string HttpRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Decodes the whole query on every call; an absent parameter and one with an empty value both
// yield "". An empty query returns before any decoding.
std::string HttpRequest::param(const std::string& name) const {
    if (query.empty()) return {};
    GHashTable* form = soup_form_decode(query.c_str());
    const char* value = static_cast<const char*>(g_hash_table_lookup(form, name.c_str()));
    std::string result = value ? value : "";
    g_hash_table_unref(form);
    return result;
}

// The mutex guards routes and log, which the server thread writes while test threads read them;
// the context, loop and server belong to the server thread once it runs.
struct HttpServer::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* server = nullptr;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, HttpHandler> routes;
    std::vector<HttpRequest> log;

    // Plain C trampoline for libsoup: `data` is the Impl pointer given to soup_server_add_handler.
    static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        static_cast<Impl*>(data)->handle(message, path);
    }

    // Runs on the server thread for every request, whatever its path.
    void handle(SoupServerMessage* message, const char* path) {
        HttpRequest request;
        request.method = soup_server_message_get_method(message);
        request.path = path;
        GUri* uri = soup_server_message_get_uri(message);
        if (const char* q = g_uri_get_query(uri)) request.query = q;
        SoupMessageHeaders* in = soup_server_message_get_request_headers(message);
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, in);
        const char *name, *value;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            std::string key = name;
            // Lower-casing makes lookups case-insensitive; a repeat such as "Accept: a" then
            // "accept: b" becomes one entry "a, b".
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            auto [it, fresh] = request.headers.emplace(key, value);
            if (!fresh) it->second += std::string(", ") + value;
        }
        request.host = request.header("host");
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        if (body && body->length > 0) request.body.assign(body->data, static_cast<std::size_t>(body->length));

        // The handler is copied under the lock and called after it is released, so route() may
        // replace it meanwhile, and a handler that calls requests() does not deadlock on the
        // mutex.
        HttpHandler handler;
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
            auto it = routes.find(request.path);
            if (it != routes.end()) handler = it->second;
        }
        // Since the request is logged before its handler runs, a woken wait_for may return before
        // the response has been sent.
        changed.notify_all();

        HttpResponse response;
        if (handler) {
            response = handler(request);
        } else {
            response.status = 404;
            response.body = "not found";
        }
        // A dropped response skips the Cache-Control default and any delay.
        if (response.drop_connection) {
            drop(message, response);
            return;
        }
        SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
        // Tests watch every load arrive here, so nothing may come from a cache.
        bool cache_set = false;
        // Compared case-insensitively, so a handler's own Cache-Control of any spelling replaces
        // the no-store default instead of being doubled.
        for (auto& [k, v] : response.headers) {
            soup_message_headers_append(out, k.c_str(), v.c_str());
            cache_set = cache_set || g_ascii_strcasecmp(k.c_str(), "Cache-Control") == 0;
        }
        if (!cache_set) soup_message_headers_append(out, "Cache-Control", "no-store");
        soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
        // SOUP_MEMORY_COPY is needed because `response` is a local that dies when handle()
        // returns.
        soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                         response.body.size());
        // Pausing holds back the response already set; the extra reference keeps the message alive
        // until the timer, attached to the server's own context, unpauses it, e.g. 300 ms later
        // for a delay of 300.
        if (response.delay.count() > 0) {
            soup_server_message_pause(message);
            g_object_ref(message);
            GSource* source = g_timeout_source_new(static_cast<guint>(response.delay.count()));
            g_source_set_callback(
                source,
                [](gpointer m) -> gboolean {
                    auto* msg = static_cast<SoupServerMessage*>(m);
                    soup_server_message_unpause(msg);
                    g_object_unref(msg);
                    return G_SOURCE_REMOVE;
                },
                message, nullptr);
            g_source_attach(source, context);
            g_source_unref(source);
        }
    }

    // Answers the headers and part of the body, then closes the connection mid-transfer.
    static void drop(SoupServerMessage* message, const HttpResponse& response) {
        // Stealing the connection takes the socket from libsoup, so the raw bytes below are all
        // the client gets. Content-Length claims body.size() * 2 + 1024 bytes (a 10-byte body
        // claims 1044), so the client always sees a truncated body.
        GIOStream* stream = soup_server_message_steal_connection(message);
        if (!stream) return;
        std::string raw = "HTTP/1.1 " + std::to_string(response.status) +
                          " OK\r\nContent-Type: " + response.content_type +
                          "\r\nContent-Length: " + std::to_string(response.body.size() * 2 + 1024) + "\r\n";
        for (auto& [k, v] : response.headers) raw += k + ": " + v + "\r\n";
        raw += "\r\n" + response.body;
        GOutputStream* out = g_io_stream_get_output_stream(stream);
        g_output_stream_write_all(out, raw.data(), raw.size(), nullptr, nullptr, nullptr);
        g_output_stream_flush(out, nullptr, nullptr);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
};

HttpServer::HttpServer(std::string address, std::optional<TlsIdentity> tls, std::uint16_t wanted_port)
    : impl_(std::make_unique<Impl>()), address_(std::move(address)), tls_(tls.has_value()) {
    // `ready` is captured by reference; this is sound because the constructor waits on its future,
    // and the thread no longer touches it after set_value.
    std::promise<std::uint16_t> ready;
    auto started = ready.get_future();
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    impl_->thread = std::thread([this, &ready, tls, wanted_port] {
        // Made the thread default so the server's sockets and sources attach to this context and
        // not the global one.
        g_main_context_push_thread_default(impl_->context);
        GTlsCertificate* certificate = nullptr;
        if (tls) {
            certificate =
                g_tls_certificate_new_from_files(tls->certificate_file.c_str(), tls->key_file.c_str(), nullptr);
            // Reporting port 0 makes the constructor join and throw; the thread exits without ever
            // creating a server.
            if (!certificate) {
                ready.set_value(0);
                g_main_context_pop_thread_default(impl_->context);
                return;
            }
        }
        impl_->server =
            certificate ? soup_server_new("tls-certificate", certificate, nullptr) : soup_server_new(nullptr, nullptr);
        if (certificate) g_object_unref(certificate);
        soup_server_add_handler(impl_->server, nullptr, &Impl::on_request, impl_.get(), nullptr);
        GInetAddress* inet = g_inet_address_new_from_string(address_.c_str());
        GSocketAddress* socket_address = g_inet_socket_address_new(inet, wanted_port);
        GError* error = nullptr;
        std::uint16_t port = 0;
        auto listen_options = static_cast<SoupServerListenOptions>(tls ? SOUP_SERVER_LISTEN_HTTPS : 0);
        if (soup_server_listen(impl_->server, socket_address, listen_options, &error)) {
            GSList* uris = soup_server_get_uris(impl_->server);
            // The port is read back from the first listening URI, which turns a requested port 0
            // into the one actually bound.
            if (uris) port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        } else {
            g_error_free(error);
        }
        g_object_unref(socket_address);
        g_object_unref(inet);
        ready.set_value(port);
        // The loop runs only when listening succeeded; otherwise the thread falls straight through
        // to cleanup and exits.
        if (port != 0) g_main_loop_run(impl_->loop);
        g_object_unref(impl_->server);
        g_main_context_pop_thread_default(impl_->context);
    });
    port_ = started.get();
    if (port_ == 0) {
        // A throwing constructor never runs the destructor, so the thread must be joined here, or
        // destroying a joinable std::thread would terminate the program.
        impl_->thread.join();
        throw std::runtime_error("cannot listen on " + address_);
    }
}

HttpServer::~HttpServer() {
    // Quit from inside the loop: a quit that came before the loop started running would be lost.
    g_main_context_invoke(
        impl_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop);
    // Joining waits until the loop has returned and the thread has released the server, after
    // which the loop and context can be freed.
    if (impl_->thread.joinable()) impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

std::string HttpServer::base_url() const {
    bool v6 = address_.find(':') != std::string::npos;
    return (tls_ ? "https://" : "http://") + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::string HttpServer::url(const std::string& path) const { return base_url() + path; }

// Replaces any handler already routed to the same path.
void HttpServer::route(const std::string& path, HttpHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = std::move(handler);
}

// The html is moved into the handler once and copied into every response.
void HttpServer::page(const std::string& path, std::string html) {
    route(path, [html = std::move(html)](const HttpRequest&) {
        HttpResponse response;
        response.body = html;
        return response;
    });
}

// Returns a copy, so callers can walk it without the lock while new requests keep arriving.
std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<HttpRequest> HttpServer::requests_for(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<HttpRequest> out;
    for (auto& r : impl_->log)
        if (r.path == path) out.push_back(r);
    return out;
}

std::size_t HttpServer::count(const std::string& path) const { return requests_for(path).size(); }

// Counts every request for the path since the server started, not only those after this call;
// false when `limit` passes first.
bool HttpServer::wait_for(const std::string& path, std::size_t times, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                                      [&](const HttpRequest& r) { return r.path == path; })) >= times;
    });
}

// `seen` counts requests already handled by the caller: with seen 2 it waits for a third and
// returns all[2]. The log only grows, so that index stays valid between the two lock acquisitions.
std::optional<HttpRequest> HttpServer::wait_for_next(const std::string& path, std::size_t seen,
                                                     std::chrono::milliseconds limit) const {
    if (!wait_for(path, seen + 1, limit)) return std::nullopt;
    auto all = requests_for(path);
    return all[seen];
}

}  // namespace vanu::test
