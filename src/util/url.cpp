#include "util/url.h"

#include <glib.h>

namespace vanu::url {

std::uint16_t Url::effective_port() const {
    if (port_) return *port_;
    if (scheme_ == "http" || scheme_ == "ws") return 80;
    if (scheme_ == "https" || scheme_ == "wss") return 443;
    return 0;
}

std::string Url::origin() const {
    if (!host_) return "null";
    return scheme_ + "://" + *host_ + (port_ ? ":" + std::to_string(*port_) : "");
}

Result<Url> parse_url(std::string_view input, const Url* base) {
    std::string text(input);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
    text.erase(0, start);
    GError* error = nullptr;
    GUri* uri = nullptr;
    if (base) {
        GUri* b = g_uri_parse(base->href_.c_str(), G_URI_FLAGS_ENCODED, nullptr);
        if (b) uri = g_uri_parse_relative(b, text.c_str(), G_URI_FLAGS_ENCODED, &error);
        if (b) g_uri_unref(b);
    } else {
        uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error);
    }
    if (!uri) {
        std::string message = error ? error->message : "invalid URL";
        if (error) g_error_free(error);
        return fail(message);
    }
    Url url;
    url.scheme_ = g_ascii_strdown(g_uri_get_scheme(uri), -1);
    if (const char* host = g_uri_get_host(uri); host && *host) {
        std::string h = host;
        for (char& c : h) c = g_ascii_tolower(c);
        if (h.find(':') != std::string::npos) h = "[" + h + "]";
        url.host_ = h;
    }
    int port = g_uri_get_port(uri);
    if (port > 0) url.port_ = static_cast<std::uint16_t>(port);
    if (url.port_ && *url.port_ == url.effective_port()) url.port_.reset();
    if (url.port_) {
        // keep
    }
    const char* path = g_uri_get_path(uri);
    std::string p = path ? path : "";
    if (url.host_ && p.empty()) p = "/";
    url.href_ = url.scheme_ + ":" + (url.host_ ? "//" + *url.host_ + (url.port_ ? ":" + std::to_string(*url.port_) : "") : "") + p;
    if (const char* q = g_uri_get_query(uri)) url.href_ += std::string("?") + q;
    if (const char* f = g_uri_get_fragment(uri)) url.href_ += std::string("#") + f;
    g_uri_unref(uri);
    return url;
}

bool same_origin(const Url& a, const Url& b) {
    return a.host_ && b.host_ && a.scheme_ == b.scheme_ && *a.host_ == *b.host_ && a.effective_port() == b.effective_port();
}

}  // namespace vanu::url
