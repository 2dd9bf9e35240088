#include "app/download/download_request.h"

#include <strings.h>

#include <cstring>

#include "app/download/download_headers.h"

namespace vanu::download {

namespace {

// The multi handle of one download: its hops run on it one after another and reuse its
// connections. Connections are never shared between downloads: libcurl does not support sharing
// them across threads.
struct MultiHandle {
    CURLM* handle = curl_multi_init();
    MultiHandle() = default;
    MultiHandle(const MultiHandle&) = delete;
    MultiHandle& operator=(const MultiHandle&) = delete;
    ~MultiHandle() {
        if (handle) curl_multi_cleanup(handle);
    }
};

}  // namespace

// One GET on libcurl's multi interface, driven from the download's own thread. Body bytes that
// arrive before anyone reads the body are held back by pausing the transfer, so nothing is
// buffered by us and nothing is lost.
struct DownloadResponse::Transfer {
    CURL* easy = nullptr;
    std::shared_ptr<MultiHandle> owner;
    CURLM* multi = nullptr;
    curl_slist* request_headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    const std::atomic<bool>* cancelled = nullptr;

    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    bool headers_done = false;

    const std::function<Result<void>(std::string_view)>* sink = nullptr;
    std::optional<std::string> write_error;
    bool paused = false;

    bool finished = false;
    CURLcode result = CURLE_OK;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(request_headers);
    }

    bool added = false;

    std::string error_text() const { return error[0] ? std::string(error) : std::string(curl_easy_strerror(result)); }

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        if (!transfer->sink) {
            transfer->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        auto written = (*transfer->sink)(std::string_view(data, size * count));
        if (!written) {
            transfer->write_error = written.error();
            return 0;  // any other count than the one given ends the transfer
        }
        return size * count;
    }

    void header_line(std::string_view line) {
        if (headers_done) return;  // trailers
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new block: an interim 1xx answer is followed by the real one.
            headers.clear();
            status = 0;
            std::size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') break;
                    status = status * 10 + (line[i] - '0');
                }
            }
            return;
        }
        if (line.empty()) {
            if (status >= 200 || status < 100) headers_done = true;
            return;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            headers.back().second += " " + std::string(trim(line));
            return;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }

    static std::string_view trim(std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        return text;
    }

    // Runs the transfer until `done` holds or it ends (see `finished`). Fails only when cancelled
    // or when the multi interface itself fails.
    Result<void> drive(const std::function<bool()>& done) {
        for (;;) {
            if (done()) return {};
            if (cancelled && cancelled->load()) return fail("download cancelled");
            int running = 0;
            if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK)
                return fail(curl_multi_strerror(code));
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                finished = true;
                result = message->data.result;
            }
            if (finished || done()) return {};
            // Wakes for data or after a short while, to notice a cancellation.
            if (CURLMcode code = curl_multi_poll(multi, nullptr, 0, 100, nullptr); code != CURLM_OK)
                return fail(curl_multi_strerror(code));
        }
    }
};

namespace {

bool is_http_or_https(const url::Url& address) { return address.scheme() == "http" || address.scheme() == "https"; }

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string header_line(const char* name, const std::string& value) {
    // "Name;" is libcurl's way to send a header with an empty value.
    return value.empty() ? std::string(name) + ";" : std::string(name) + ": " + value;
}

Result<std::unique_ptr<DownloadResponse::Transfer>> start_transfer(DownloadClient& client,
                                                                   const std::shared_ptr<MultiHandle>& multi,
                                                                   const std::string& address,
                                                                   const DownloadHeaders& headers,
                                                                   const std::atomic<bool>* cancelled) {
    auto transfer = std::make_unique<DownloadResponse::Transfer>();
    transfer->cancelled = cancelled;
    transfer->owner = multi;
    transfer->multi = multi->handle;
    transfer->easy = curl_easy_init();
    if (!transfer->easy || !transfer->multi) return fail("cannot start an HTTP transfer");
    if (headers.cookie)
        transfer->request_headers =
            curl_slist_append(transfer->request_headers, header_line("Cookie", *headers.cookie).c_str());
    if (headers.user_agent)
        transfer->request_headers =
            curl_slist_append(transfer->request_headers, header_line("User-Agent", *headers.user_agent).c_str());
    if (headers.referer)
        transfer->request_headers =
            curl_slist_append(transfer->request_headers, header_line("Referer", *headers.referer).c_str());

    CURL* easy = transfer->easy;
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, transfer->error);
    set(CURLOPT_URL, address.c_str());
    set(CURLOPT_SHARE, client.share());
    set(CURLOPT_HTTPGET, 1L);
    // Redirects are followed by hand so every hop gets its own cookies and Referer.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_AUTOREFERER, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // No CURLOPT_ACCEPT_ENCODING: the file is saved exactly as served, a .tar.gz stays packed.
    // No CURLOPT_COOKIEFILE: cookies come from the web view's store, never from download answers.
    set(CURLOPT_NOSIGNAL, 1L);
    // One file per transfer gains nothing from HTTP/2, and HTTP/1.1 keeps pausing the body (see
    // on_body) on libcurl's most exercised path.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_BUFFERSIZE, 256L * 1024);
    set(CURLOPT_HTTPHEADER, transfer->request_headers);
    set(CURLOPT_HEADERFUNCTION, &DownloadResponse::Transfer::on_header);
    set(CURLOPT_HEADERDATA, transfer.get());
    set(CURLOPT_WRITEFUNCTION, &DownloadResponse::Transfer::on_body);
    set(CURLOPT_WRITEDATA, transfer.get());
    if (code != CURLE_OK) return fail(curl_easy_strerror(code));
    if (CURLMcode added = curl_multi_add_handle(transfer->multi, easy); added != CURLM_OK)
        return fail(curl_multi_strerror(added));
    transfer->added = true;
    return transfer;
}

}  // namespace

DownloadResponse::DownloadResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
DownloadResponse::~DownloadResponse() = default;

long DownloadResponse::status() const { return transfer_->status; }

const std::vector<std::pair<std::string, std::string>>& DownloadResponse::headers() const { return transfer_->headers; }

std::optional<BodyError> DownloadResponse::read_body(
    const std::function<Result<void>(std::string_view chunk)>& write_chunk) {
    Transfer& transfer = *transfer_;
    transfer.sink = &write_chunk;
    if (transfer.paused) {
        transfer.paused = false;
        // Hands over the bytes held back so far, through on_body, before returning.
        curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
    }
    std::optional<BodyError> outcome;
    if (!transfer.write_error) {
        auto driven = transfer.drive([] { return false; });
        if (!transfer.write_error) {
            if (!driven) {
                outcome = BodyError{BodyError::Kind::Receive, driven.error()};
            } else if (transfer.result != CURLE_OK) {
                outcome = BodyError{BodyError::Kind::Receive, transfer.error_text()};
            }
        }
    }
    if (transfer.write_error) outcome = BodyError{BodyError::Kind::Write, *transfer.write_error};
    transfer.sink = nullptr;
    return outcome;
}

Result<std::unique_ptr<DownloadResponse>> fetch_download(DownloadClient& client, const url::Url& start,
                                                         platform::CookieSource& cookies,
                                                         const std::optional<std::string>& user_agent,
                                                         const std::optional<url::Url>& referer_source,
                                                         const std::atomic<bool>* cancelled) {
    url::Url current = start;
    std::optional<std::string> source;
    if (referer_source) source = referer_source->href();
    int redirects = 0;
    auto multi = std::make_shared<MultiHandle>();
    for (;;) {
        if (!is_http_or_https(current)) return fail("Downloads require an HTTP(S) URL");
        DownloadHeaders headers =
            build_download_headers(cookie_header_for_url(cookies, current), user_agent, source, current);
        // The next hop derives its Referer from what this one really sends, not from the page.
        std::optional<std::string> next_source;
        if (headers.referer && is_visible_ascii(*headers.referer)) next_source = headers.referer;

        auto transfer = start_transfer(client, multi, current.href(), headers, cancelled);
        if (!transfer) return fail(transfer.error());
        DownloadResponse::Transfer& t = **transfer;
        if (auto driven = t.drive([&t] { return t.headers_done; }); !driven) return fail(driven.error());
        if (!t.headers_done) {
            if (t.result == CURLE_OK) return fail("the server closed the connection without an answer");
            return fail(t.error_text());
        }

        const std::string* location = nullptr;
        for (const auto& [name, value] : t.headers) {
            if (strcasecmp(name.c_str(), "location") == 0) {
                location = &value;
                break;
            }
        }
        if (!is_redirect(t.status) || !location) return std::make_unique<DownloadResponse>(std::move(*transfer));

        if (redirects == max_download_redirects) return fail("Download exceeded 10 redirects");
        if (!is_visible_ascii(*location))
            return fail("Invalid download redirect: the Location header is not visible ASCII text");
        auto next = url::parse_url(*location, &current);
        if (!next) return fail("Invalid download redirect: " + next.error());
        current = std::move(*next);
        ++redirects;
        source = std::move(next_source);
    }
}

}  // namespace vanu::download
