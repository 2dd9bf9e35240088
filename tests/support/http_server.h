// A loopback HTTP server for tests, running on its own thread so tests need not pump a loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vanu::test {

struct HttpRequest {
    std::string method;
    std::string path;
    std::string query;                           // without '?', "" when none
    std::map<std::string, std::string> headers;  // names lower-cased; repeated headers joined by ", "
    std::string body;
    std::string host;  // the Host header
    std::string header(const std::string& name) const;
    // A query parameter, decoded; "" when absent.
    std::string param(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Delay before the response is sent (a page that is slow to arrive).
    std::chrono::milliseconds delay{0};
    // Send the headers, then close the connection without the body.
    bool drop_connection = false;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A certificate and its private key (PEM files) for a server that speaks HTTPS.
struct TlsIdentity {
    std::string certificate_file;
    std::string key_file;
};

class HttpServer {
public:
    // Listens on `port` of `address` (127.0.0.1, 127.0.0.2, ::1 ...), port 0 taking a free one; with
    // `tls`, HTTPS.
    explicit HttpServer(std::string address = "127.0.0.1", std::optional<TlsIdentity> tls = std::nullopt,
                        std::uint16_t port = 0);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" ("http://[::1]:PORT" for IPv6; "https://" with TLS).
    std::string base_url() const;
    // base_url() + path.
    std::string url(const std::string& path) const;

    // Exact path match; a route for "/" only matches "/". Unrouted paths answer 404.
    void route(const std::string& path, HttpHandler handler);
    void page(const std::string& path, std::string html);

    std::vector<HttpRequest> requests() const;
    std::vector<HttpRequest> requests_for(const std::string& path) const;
    std::size_t count(const std::string& path) const;
    // Waits until `path` has been requested at least `times` times.
    bool wait_for(const std::string& path, std::size_t times = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
    // Waits for the first request of `path` after the first `seen` ones; returns it.
    std::optional<HttpRequest> wait_for_next(const std::string& path, std::size_t seen,
                                             std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string address_;
    bool tls_ = false;
    std::uint16_t port_ = 0;
};

}  // namespace vanu::test
