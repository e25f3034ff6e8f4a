// The type-checking macros of curl.h would rename the definitions below.
#define CURL_DISABLE_TYPECHECK
#include "CurlLibrary.h"

#include <curl/curl.h>

#include <cstdarg>
#include <dlfcn.h>

// The entry points below keep libcurl's own signatures, whose last named
// parameter before the arguments is an enum (an int once promoted, as
// libcurl's own definitions take it); clang warns of that for every one.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace zubrik {

namespace {

// libcurl's entries, looked up once in the library loaded by its soname.
struct Entries {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&::curl_multi_setopt) multiSetopt = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_perform) multiPerform = nullptr;
    decltype(&::curl_multi_poll) multiPoll = nullptr;
    decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_share_init) shareInit = nullptr;
    decltype(&::curl_share_setopt) shareSetopt = nullptr;
    decltype(&::curl_share_cleanup) shareCleanup = nullptr;
    bool complete = false;
};

template <class Function> bool find(void* library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(::dlsym(library, name));
    return entry != nullptr;
}

Entries load() {
    Entries e;
    // Kept for the life of the process, as a linked library would be.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return e;
    // Looked up in the library itself (not the program, whose own
    // definitions below carry the same names).
    e.complete = find(library, "curl_global_init", e.globalInit) &&
                 find(library, "curl_easy_init", e.easyInit) &&
                 find(library, "curl_easy_cleanup", e.easyCleanup) &&
                 find(library, "curl_easy_setopt", e.easySetopt) &&
                 find(library, "curl_easy_getinfo", e.easyGetinfo) &&
                 find(library, "curl_easy_strerror", e.easyStrerror) &&
                 find(library, "curl_slist_append", e.slistAppend) &&
                 find(library, "curl_slist_free_all", e.slistFreeAll) &&
                 find(library, "curl_multi_init", e.multiInit) &&
                 find(library, "curl_multi_cleanup", e.multiCleanup) &&
                 find(library, "curl_multi_setopt", e.multiSetopt) &&
                 find(library, "curl_multi_add_handle", e.multiAddHandle) &&
                 find(library, "curl_multi_remove_handle", e.multiRemoveHandle) &&
                 find(library, "curl_multi_perform", e.multiPerform) &&
                 find(library, "curl_multi_poll", e.multiPoll) &&
                 find(library, "curl_multi_wakeup", e.multiWakeup) &&
                 find(library, "curl_multi_info_read", e.multiInfoRead) &&
                 find(library, "curl_share_init", e.shareInit) &&
                 find(library, "curl_share_setopt", e.shareSetopt) &&
                 find(library, "curl_share_cleanup", e.shareCleanup);
    return e;
}

// Every entry, or none: a library that lacks one is not used at all.
const Entries& entries() {
    static const Entries loaded = [] {
        Entries e = load();
        return e.complete ? e : Entries{};
    }();
    return loaded;
}

} // namespace

bool loadCurl() {
    return entries().complete;
}

} // namespace zubrik

using zubrik::entries;

CURLcode curl_global_init(long flags) {
    return entries().globalInit ? entries().globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    return entries().easyInit ? entries().easyInit() : nullptr;
}

// Handles exist only once the library is loaded: the cleanups need no check
// beyond a null handle, which libcurl takes too.
void curl_easy_cleanup(CURL* handle) {
    if (entries().easyCleanup)
        entries().easyCleanup(handle);
}

// An option's argument is a long, a pointer (data, string, list, callback)
// or a curl_off_t, as its number's range says; it is passed on as that.
// Multi handles number their options the same way.
namespace {
template <class Setopt, class Handle, class Option>
auto forwardOption(Setopt setopt, Handle* handle, Option option, va_list args) {
    if (option < CURLOPTTYPE_OBJECTPOINT)
        return setopt(handle, option, va_arg(args, long));
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        return setopt(handle, option, va_arg(args, curl_off_t));
    return setopt(handle, option, va_arg(args, void*));
}
} // namespace

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!entries().easySetopt)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    const CURLcode result = forwardOption(entries().easySetopt, handle, option, args);
    va_end(args);
    return result;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!entries().easyGetinfo)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* into = va_arg(args, void*);
    va_end(args);
    return entries().easyGetinfo(handle, info, into);
}

const char* curl_easy_strerror(CURLcode code) {
    return entries().easyStrerror ? entries().easyStrerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* line) {
    return entries().slistAppend ? entries().slistAppend(list, line) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (entries().slistFreeAll)
        entries().slistFreeAll(list);
}

CURLM* curl_multi_init() {
    return entries().multiInit ? entries().multiInit() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    return entries().multiCleanup ? entries().multiCleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    if (!entries().multiSetopt)
        return CURLM_BAD_HANDLE;
    va_list args;
    va_start(args, option);
    const CURLMcode result = forwardOption(entries().multiSetopt, multi, option, args);
    va_end(args);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return entries().multiAddHandle ? entries().multiAddHandle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return entries().multiRemoveHandle ? entries().multiRemoveHandle(multi, handle)
                                       : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    return entries().multiPerform ? entries().multiPerform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs,
                          int* ready) {
    return entries().multiPoll ? entries().multiPoll(multi, extra, count, timeoutMs, ready)
                               : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    return entries().multiWakeup ? entries().multiWakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    return entries().multiInfoRead ? entries().multiInfoRead(multi, queued) : nullptr;
}

CURLSH* curl_share_init() {
    return entries().shareInit ? entries().shareInit() : nullptr;
}

// A share's options take what curl_share_setopt(3) names: the kind of data
// to share as an int, a lock or unlock callback, or the callbacks' pointer.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    if (!entries().shareSetopt)
        return CURLSHE_INVALID;
    va_list args;
    va_start(args, option);
    CURLSHcode result = CURLSHE_BAD_OPTION;
    switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
        result = entries().shareSetopt(share, option, va_arg(args, int));
        break;
    case CURLSHOPT_LOCKFUNC:
        result = entries().shareSetopt(share, option, va_arg(args, curl_lock_function));
        break;
    case CURLSHOPT_UNLOCKFUNC:
        result = entries().shareSetopt(share, option, va_arg(args, curl_unlock_function));
        break;
    case CURLSHOPT_USERDATA:
        result = entries().shareSetopt(share, option, va_arg(args, void*));
        break;
    default:
        break;
    }
    va_end(args);
    return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    return entries().shareCleanup ? entries().shareCleanup(share) : CURLSHE_INVALID;
}
