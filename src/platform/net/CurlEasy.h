#pragma once

#include "platform/Result.h"
#include "platform/net/TransferOptions.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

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
struct CurlShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlSharePtr = std::unique_ptr<CURLSH, CurlShareDeleter>;

// Sets options on one handle and remembers whether every one was taken, so a
// set-up reads as a list and is checked once at its end.
class CurlSetter {
public:
    explicit CurlSetter(CURL* easy) : easy_(easy) {}
    template <class Value> CurlSetter& operator()(CURLoption option, Value value) {
        if (ok_)
            ok_ = curl_easy_setopt(easy_, option, value) == CURLE_OK;
        return *this;
    }
    bool ok() const { return ok_; }

private:
    CURL* easy_;
    bool ok_ = true;
};

// Loads and initialises libcurl, once per process; any thread may call it.
// Every handle below is made after it; calling it ahead (once the window
// shows) takes that work off the first request.
void initCurlOnce();

// A fresh easy handle for a transfer of `url`, with libcurl initialised once
// per process, certificate checks on, only http and https allowed, redirects
// followed within the bound, no signals (handles run on worker threads), and
// a quick exit that does not wait for a name lookup still running. A transfer
// that starts at https is redirected to https only, so that nobody on the
// path can answer in the server's place; one the user started at http may
// move to either. Null when libcurl cannot make or set up a handle.
CurlEasyPtr makeCurlEasy(const TransferOptions& options, QByteArrayView url);

// Whether `url` starts with `scheme` and a colon, in any letter case (as
// libcurl reads a scheme).
bool hasScheme(QByteArrayView url, QByteArrayView scheme);

// The header lines as a libcurl list; null for none. Fails when out of memory.
Result<CurlSlistPtr> makeHeaderList(const QList<QByteArray>& lines);

// The failure of a transfer libcurl ended with `code`, with libcurl's words
// (from `errorBuffer` when it wrote there) as the detail.
Failure failureFromCurl(CURLcode code, const char* errorBuffer);

} // namespace zubrik
