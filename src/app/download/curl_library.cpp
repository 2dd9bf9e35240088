// libcurl, loaded on the first download rather than with the program. Linked normally it brings a
// dozen libraries (TLS, LDAP, SSH, RTMP...) that every start would load and relocate before main,
// for a feature most runs never use. These are the entry points the download code calls; each
// forwards to the library's own, opened once, and answers as libcurl does on failure when the
// library cannot be opened.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "util/lazy_library.h"

namespace {

vanu::LazyLibrary library{"libcurl.so.4"};

#define VANU_CURL_REAL(name) static const auto real_##name = library.symbol<decltype(&(name))>(#name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    VANU_CURL_REAL(curl_global_init);
    return real_curl_global_init ? real_curl_global_init(flags) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    VANU_CURL_REAL(curl_easy_strerror);
    return real_curl_easy_strerror ? real_curl_easy_strerror(code) : "libcurl is not available";
}

CURL* curl_easy_init(void) {
    VANU_CURL_REAL(curl_easy_init);
    return real_curl_easy_init ? real_curl_easy_init() : nullptr;
}

// Every option takes one argument, whose kind its number's range tells.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    VANU_CURL_REAL(curl_easy_setopt);
    if (!real_curl_easy_setopt) return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long number = va_arg(arguments, long);
        result = real_curl_easy_setopt(handle, option, number);
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        const curl_off_t size = va_arg(arguments, curl_off_t);
        result = real_curl_easy_setopt(handle, option, size);
    } else {
        // Data, string, list and callback pointers alike.
        void* pointer = va_arg(arguments, void*);
        result = real_curl_easy_setopt(handle, option, pointer);
    }
    va_end(arguments);
    return result;
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
    VANU_CURL_REAL(curl_easy_pause);
    return real_curl_easy_pause ? real_curl_easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
    VANU_CURL_REAL(curl_easy_cleanup);
    if (real_curl_easy_cleanup) real_curl_easy_cleanup(handle);
}

CURLM* curl_multi_init(void) {
    VANU_CURL_REAL(curl_multi_init);
    return real_curl_multi_init ? real_curl_multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    VANU_CURL_REAL(curl_multi_add_handle);
    return real_curl_multi_add_handle ? real_curl_multi_add_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    VANU_CURL_REAL(curl_multi_remove_handle);
    return real_curl_multi_remove_handle ? real_curl_multi_remove_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    VANU_CURL_REAL(curl_multi_perform);
    return real_curl_multi_perform ? real_curl_multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
    VANU_CURL_REAL(curl_multi_poll);
    return real_curl_multi_poll ? real_curl_multi_poll(multi, extra_fds, extra_nfds, timeout_ms, ret)
                                : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* messages_left) {
    VANU_CURL_REAL(curl_multi_info_read);
    return real_curl_multi_info_read ? real_curl_multi_info_read(multi, messages_left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    VANU_CURL_REAL(curl_multi_cleanup);
    return real_curl_multi_cleanup ? real_curl_multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

const char* curl_multi_strerror(CURLMcode code) {
    VANU_CURL_REAL(curl_multi_strerror);
    return real_curl_multi_strerror ? real_curl_multi_strerror(code) : "libcurl is not available";
}

CURLSH* curl_share_init(void) {
    VANU_CURL_REAL(curl_share_init);
    return real_curl_share_init ? real_curl_share_init() : nullptr;
}

// The data kinds to share are plain ints; the rest are callbacks and the user's pointer.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    VANU_CURL_REAL(curl_share_setopt);
    if (!real_curl_share_setopt) return CURLSHE_NOT_BUILT_IN;
    va_list arguments;
    va_start(arguments, option);
    CURLSHcode result;
    if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
        const int kind = va_arg(arguments, int);
        result = real_curl_share_setopt(share, option, kind);
    } else {
        void* pointer = va_arg(arguments, void*);
        result = real_curl_share_setopt(share, option, pointer);
    }
    va_end(arguments);
    return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    VANU_CURL_REAL(curl_share_cleanup);
    return real_curl_share_cleanup ? real_curl_share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

const char* curl_share_strerror(CURLSHcode code) {
    VANU_CURL_REAL(curl_share_strerror);
    return real_curl_share_strerror ? real_curl_share_strerror(code) : "libcurl is not available";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    VANU_CURL_REAL(curl_slist_append);
    return real_curl_slist_append ? real_curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    VANU_CURL_REAL(curl_slist_free_all);
    if (real_curl_slist_free_all) real_curl_slist_free_all(list);
}

}  // extern "C"
