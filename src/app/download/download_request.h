// Fetching a download outside the web view: GET hops made by hand, each with its own cookies,
// user agent and Referer, up to 10 redirects, ending in the final response whose body is then
// streamed chunk by chunk.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/download/download_client.h"
#include "platform/window/cookies.h"
#include "util/result.h"
#include "util/url.h"

namespace vanu::download {

inline constexpr int max_download_redirects = 10;

struct BodyError {
    enum class Kind { Receive, Write };
    Kind kind;
    std::string text;  // the HTTP client's error, or the write callback's
};

// The final answer of a download: status and headers read, the body not yet.
class DownloadResponse {
public:
    ~DownloadResponse();
    DownloadResponse(const DownloadResponse&) = delete;
    DownloadResponse& operator=(const DownloadResponse&) = delete;

    long status() const;
    // Header names and values as received, in order.
    const std::vector<std::pair<std::string, std::string>>& headers() const;

    // Streams the body: each chunk is handed to `write_chunk` as it arrives and the next is read only
    // after it returns, so the body is never held whole. The first error ends the transfer.
    std::optional<BodyError> read_body(const std::function<Result<void>(std::string_view chunk)>& write_chunk);

    struct Transfer;
    explicit DownloadResponse(std::unique_ptr<Transfer> transfer);

private:
    std::unique_ptr<Transfer> transfer_;
};

// Fetches `start` with GET, following redirects (301, 302, 303, 307, 308 with Location) by hand.
// Every hop carries the cookies the web view's store has for its address, `user_agent` and a
// Referer derived from `referer_source` on the first hop and from the previous hop's Referer after
// that. `cancelled`, when set, ends the wait at once. Errors: "Downloads require an HTTP(S) URL",
// "Download exceeded 10 redirects", "Invalid download redirect: " + reason, or the HTTP client's text.
Result<std::unique_ptr<DownloadResponse>> fetch_download(DownloadClient& client, const url::Url& start,
                                                         platform::CookieSource& cookies,
                                                         const std::optional<std::string>& user_agent,
                                                         const std::optional<url::Url>& referer_source,
                                                         const std::atomic<bool>* cancelled = nullptr);

}  // namespace vanu::download
