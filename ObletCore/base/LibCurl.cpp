// libcurl, opened at its first call. Linked, it and the dozen libraries behind it (TLS,
// LDAP, SASL, SSH, RTMP) would be loaded, relocated and initialized with every launch,
// before the first window, though the browser's own transfers start well after it; and
// every symbol lookup of the libraries loaded after them would search them first.
//
// The core is not linked against libcurl: these definitions stand in for the libcurl
// functions it calls. Each opens the library once (any thread) and forwards. Should
// libcurl be missing, each answers as libcurl does when it can't start (no handle,
// CURLE_FAILED_INIT), so a transfer fails with an error instead of the launch.

// The stand-ins take the variadic arguments themselves: no type-checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "ObletCore/base/OpenSsl.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <type_traits>

namespace {

struct Api {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_setopt) multi_setopt = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_share_init) share_init = nullptr;
    decltype(&::curl_share_setopt) share_setopt = nullptr;
    decltype(&::curl_share_cleanup) share_cleanup = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
};

Api load() {
    // libcurl starts OpenSSL at its first call: with our settings, first.
    oblet::OpenSsl::keepUntilExit();
    // Kept open for the life of the process. The soname of the ABI compiled against.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "libcurl could not be loaded: %s\n", dlerror());
        return {};
    }
    Api api;
    bool complete = true;
    auto find = [&](auto& slot, const char* name) {
        // From the library itself: never one of these stand-ins.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        complete = complete && slot;
    };
    find(api.global_init, "curl_global_init");
    find(api.free, "curl_free");
    find(api.slist_append, "curl_slist_append");
    find(api.slist_free_all, "curl_slist_free_all");
    find(api.easy_init, "curl_easy_init");
    find(api.easy_setopt, "curl_easy_setopt");
    find(api.easy_getinfo, "curl_easy_getinfo");
    find(api.easy_perform, "curl_easy_perform");
    find(api.easy_cleanup, "curl_easy_cleanup");
    find(api.easy_strerror, "curl_easy_strerror");
    find(api.multi_init, "curl_multi_init");
    find(api.multi_setopt, "curl_multi_setopt");
    find(api.multi_add_handle, "curl_multi_add_handle");
    find(api.multi_remove_handle, "curl_multi_remove_handle");
    find(api.multi_perform, "curl_multi_perform");
    find(api.multi_poll, "curl_multi_poll");
    find(api.multi_wakeup, "curl_multi_wakeup");
    find(api.multi_info_read, "curl_multi_info_read");
    find(api.multi_cleanup, "curl_multi_cleanup");
    find(api.share_init, "curl_share_init");
    find(api.share_setopt, "curl_share_setopt");
    find(api.share_cleanup, "curl_share_cleanup");
    find(api.url, "curl_url");
    find(api.url_set, "curl_url_set");
    find(api.url_get, "curl_url_get");
    find(api.url_cleanup, "curl_url_cleanup");
    if (!complete) {
        std::fprintf(stderr, "libcurl lacks functions the browser needs\n");
        return {};
    }
    return api;
}

const Api& curl() {
    static const Api api = load();
    return api;
}

// Forwards an option's one argument as its number's range says it was passed: long
// below OBJECTPOINT, curl_off_t in the OFF_T range, else a data or function pointer.
template <typename Result, typename Setopt, typename Handle, typename Option>
Result setOption(Setopt setopt, Result missing, Handle handle, Option option, va_list args) {
    if (!setopt) {
        return missing;
    }
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        return setopt(handle, option, va_arg(args, long));
    }
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        return setopt(handle, option, va_arg(args, curl_off_t));
    }
    return setopt(handle, option, va_arg(args, void*));
}

// The first of two things added to every handle: its sockets are close-on-exec. WebKit
// starts its helper processes without closing what the browser holds, and a connection
// such a child inherits stays open at the server for the child's whole life, however long
// ago the transfer ended.
curl_socket_t openCloseOnExec(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    return curl().global_init ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

void curl_free(void* p) {
    if (curl().free) {
        curl().free(p);
    }
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
    return curl().slist_append ? curl().slist_append(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (curl().slist_free_all) {
        curl().slist_free_all(list);
    }
}

CURL* curl_easy_init() {
    CURL* easy = curl().easy_init ? curl().easy_init() : nullptr;
    if (easy) {
        curl().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openCloseOnExec);
        // The second: a transfer that ends (removed, stopped, timed out) while its name
        // lookup is still under way leaves the lookup's thread to end by itself. Otherwise
        // libcurl joins that thread right there, so one host whose lookup takes minutes
        // holds up quit and every other transfer of the same loop for as long.
        curl().easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    }
    return easy;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    const CURLcode result = setOption(curl().easy_setopt, CURLE_FAILED_INIT, handle, option, args);
    va_end(args);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!curl().easy_getinfo) {
        return CURLE_FAILED_INIT;
    }
    // Every query's one argument is a pointer to where the answer goes.
    va_list args;
    va_start(args, info);
    void* answer = va_arg(args, void*);
    va_end(args);
    return curl().easy_getinfo(handle, info, answer);
}

CURLcode curl_easy_perform(CURL* handle) {
    return curl().easy_perform ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
    if (curl().easy_cleanup) {
        curl().easy_cleanup(handle);
    }
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().easy_strerror ? curl().easy_strerror(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init() {
    return curl().multi_init ? curl().multi_init() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    va_list args;
    va_start(args, option);
    const CURLMcode result = setOption(curl().multi_setopt, CURLM_BAD_HANDLE, multi, option, args);
    va_end(args);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return curl().multi_add_handle ? curl().multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return curl().multi_remove_handle ? curl().multi_remove_handle(multi, handle)
                                      : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    return curl().multi_perform ? curl().multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs,
                          int* ready) {
    return curl().multi_poll ? curl().multi_poll(multi, extra, count, timeoutMs, ready)
                             : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    return curl().multi_wakeup ? curl().multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    return curl().multi_info_read ? curl().multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    return curl().multi_cleanup ? curl().multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLSH* curl_share_init() {
    return curl().share_init ? curl().share_init() : nullptr;
}

// The core only names the kinds of data to share, whose argument is a long; it sets no
// lock functions, since a share stays on the thread of its one multi handle.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    if (!curl().share_setopt) {
        return CURLSHE_INVALID;
    }
    va_list args;
    va_start(args, option);
    const long value = va_arg(args, long);
    va_end(args);
    return curl().share_setopt(share, option, value);
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    return curl().share_cleanup ? curl().share_cleanup(share) : CURLSHE_INVALID;
}

CURLU* curl_url() {
    return curl().url ? curl().url() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    return curl().url_set ? curl().url_set(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    return curl().url_get ? curl().url_get(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* url) {
    if (curl().url_cleanup) {
        curl().url_cleanup(url);
    }
}

} // extern "C"
