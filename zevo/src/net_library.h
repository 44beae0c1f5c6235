// The network library, libcurl, reached through the entry points below only.
// It is loaded when the first network source is opened, not with the host, so
// that an application playing local files maps none of it and runs none of
// its start-up; a machine without it plays local files as before and fails
// network opens with a cause that names it.
#ifndef ZEVO_NET_LIBRARY_H
#define ZEVO_NET_LIBRARY_H

#include <curl/curl.h>

#include <string>

namespace zevo {

// libcurl's entry points, looked up once. The variadic ones take their
// arguments exactly as libcurl's documentation gives their types (long,
// curl_off_t, a pointer), since nothing checks them here.
struct NetLibrary {
    CURLcode (*global_init)(long flags);
    const char *(*easy_strerror)(CURLcode code);
    CURL *(*easy_init)();
    CURLcode (*easy_setopt)(CURL *easy, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL *easy, CURLINFO info, ...);
    CURLcode (*easy_pause)(CURL *easy, int bitmask);
    void (*easy_cleanup)(CURL *easy);
    CURLM *(*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM *multi, CURL *easy);
    CURLMcode (*multi_remove_handle)(CURLM *multi, CURL *easy);
    CURLMcode (*multi_perform)(CURLM *multi, int *running);
    CURLMcode (*multi_poll)(CURLM *multi, curl_waitfd extra[], unsigned extra_count, int timeout_ms, int *ready);
    CURLMcode (*multi_wakeup)(CURLM *multi);
    CURLMsg *(*multi_info_read)(CURLM *multi, int *left);
    CURLMcode (*multi_cleanup)(CURLM *multi);
};

// The library, loaded and initialised (curl_global_init) on the first call,
// from whichever thread makes it; the same answer on every later call. Null
// when it cannot be had, with `failure` set to a cause that names the library.
// Never unloaded: a transfer thread the application never freed may still use
// it at exit.
const NetLibrary *net_library(std::string &failure);

} // namespace zevo

#endif
