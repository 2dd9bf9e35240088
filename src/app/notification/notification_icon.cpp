/*
 * Resolves a page's icon address against the window's current page and fetches it over HTTP(S)
 * with that page's cookies and Referer. The body's size is capped while it is read, and the result
 * is decoded into a bounded image. Every failure along the way yields no image rather than an
 * error.
 */
#include "app/notification/notification_icon.h"

#include "app/download/download_client.h"
#include "app/download/download_headers.h"
#include "app/download/download_page.h"
#include "app/download/download_request.h"
#include "util/url.h"

namespace vanu::notification {

std::optional<platform::Image> fetch_notification_icon(const std::string& label, const std::string& icon,
                                                       const std::atomic<bool>* cancelled) {
    if (icon.empty()) return std::nullopt;
    download::WindowPage page(label);
    const std::optional<std::string> page_address = page.current_url();
    std::optional<url::Url> base;
    if (page_address) {
        // An unparsable page address leaves no base, so only an absolute icon address can then
        // resolve.
        if (auto parsed = url::parse_url(*page_address)) base = std::move(*parsed);
    }
    auto address = url::parse_url(icon, base ? &*base : nullptr);
    if (!address || (address->scheme() != "http" && address->scheme() != "https")) return std::nullopt;

    // The page itself is the Referer, when it is an HTTP(S) page.
    const std::optional<url::Url> referer = download::trusted_page_url(page_address, page_address);
    auto client = download::download_client();
    if (!client) return std::nullopt;
    auto response = download::fetch_download(**client, *address, page.cookies(), std::nullopt, referer, cancelled);
    if (!response) return std::nullopt;
    const long status = (*response)->status();
    // Only a 2xx answer is read; a 404 or a 304, for example, gives no icon.
    if (status < 200 || status > 299) return std::nullopt;
    std::string encoded;
    auto body_error = (*response)->read_body([&](std::string_view chunk) -> Result<void> {
        // The check runs before each append, so no more than largest_notification_icon_file bytes
        // are ever held. A 3 MiB body stops at the chunk that would cross 2 MiB, and the read
        // reports failure.
        if (encoded.size() + chunk.size() > largest_notification_icon_file) return fail("too large for an icon");
        encoded.append(chunk);
        return {};
    });
    if (body_error) return std::nullopt;
    auto image = platform::decode_image(encoded, largest_notification_image);
    if (!image) return std::nullopt;
    return std::move(*image);
}

}  // namespace vanu::notification
