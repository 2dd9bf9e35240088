// A page notification's picture for the desktop: notification servers load no web addresses, so the
// picture is fetched here, as the page would fetch it (its cookies, its address as the Referer),
// and handed over as pixels.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/tray/tray.h"

namespace vanu::notification {

// No server draws a notification's picture larger than this.
inline constexpr int largest_notification_image = 256;
// A picture file larger than this is not a notification icon; it is not read to its end.
inline constexpr std::size_t largest_notification_icon_file = std::size_t{2} * 1024 * 1024;

// The icon address the page gave (absolute, or relative to the page of the window labelled
// `label`), fetched over HTTP(S) with that page's cookies and decoded. None for any other scheme,
// a failed or non-2xx fetch, a file that is too large or no image, or when `cancelled` is set.
// Blocks: never on the main thread.
std::optional<platform::Image> fetch_notification_icon(const std::string& label, const std::string& icon,
                                                       const std::atomic<bool>* cancelled);

}  // namespace vanu::notification
