#include "app/download/download_client.h"

#include <mutex>
#include <string>

namespace vanu::download {
namespace {

// One lock per kind of shared data, as libcurl asks for.
std::mutex share_locks[CURL_LOCK_DATA_LAST];

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) { share_locks[data].lock(); }
void unlock_share(CURL*, curl_lock_data data, void*) { share_locks[data].unlock(); }

Result<DownloadClient*> build() {
    const std::string prefix = "Failed to build download HTTP client: ";
    if (CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return fail(prefix + curl_easy_strerror(code));
    CURLSH* share = curl_share_init();
    if (!share) return fail(prefix + "cannot create the connection share");
    CURLSHcode code = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
    if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    // Connections stay with each download's own multi handle: libcurl does not support sharing its
    // connection cache between threads that run transfers at the same time.
    for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_SHARE, data);
    }
    if (code != CURLSHE_OK) {
        curl_share_cleanup(share);
        return fail(prefix + curl_share_strerror(code));
    }
    // Never freed: downloads may still run on their threads when the process ends.
    return new DownloadClient(share);
}

}  // namespace

Result<DownloadClient*> download_client() {
    static std::once_flag once;
    static Result<DownloadClient*> outcome = fail("");
    std::call_once(once, [] { outcome = build(); });
    return outcome;
}

}  // namespace vanu::download
