#pragma once

#include <curl/curl.h>

#include <QString>

#include <memory>

namespace zubrik {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Settings every exchange of this program shares.
struct CurlCommonOptions {
    QString caFile;         // empty: the system's certificate store
    long maxRedirects = 10; // redirects are followed, within this bound
};

// A fresh easy handle, with libcurl initialised once per process, certificate
// checks on, only http and https allowed (also after a redirect), redirects
// followed within the bound, and no signals (the handle runs on worker threads).
// Null when libcurl cannot make a handle.
CurlEasyPtr makeCurlEasy(const CurlCommonOptions& options);

// Text of a CURLcode, preferring the detail libcurl wrote into `errorBuffer`.
QString describeCurlError(CURLcode code, const char* errorBuffer);

} // namespace zubrik
