// The one HTTP client the process shares for downloads: libcurl's DNS and TLS-session caches,
// made on first use and kept for the life of the process.
#pragma once

#include <curl/curl.h>

#include "util/result.h"

namespace vanu::download {

class DownloadClient {
public:
    explicit DownloadClient(CURLSH* share) : share_(share) {}
    // Every transfer of a download is made with this share: names and TLS sessions are looked up once.
    CURLSH* share() const { return share_; }

private:
    CURLSH* share_;
};

// The shared client, or "Failed to build download HTTP client: " and libcurl's error. The first call
// makes it (concurrent first calls wait for that one); a failure is kept and given to every later call.
Result<DownloadClient*> download_client();

}  // namespace vanu::download
