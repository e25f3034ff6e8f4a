/*
 * Creates libcurl easy handles set up with the transport settings this program shares,
 * initialising libcurl's global state once per process first, and turns a CURLcode into text.
 */
#include "CurlEasy.h"

#include <mutex>

namespace zubrik {

namespace {
void initCurlOnce() {
    static std::once_flag once;
    // call_once runs the global init on the first call only, even when several worker threads make
    // handles at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

CurlEasyPtr makeCurlEasy(const CurlCommonOptions& options) {
    initCurlOnce();
    CurlEasyPtr handle(curl_easy_init());
    if (!handle)
        return handle;
    CURL* h = handle.get();
    // QUICK_EXIT: a cancelled transfer does not wait for a name lookup still
    // running on libcurl's resolver thread.
    bool ok = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.maxRedirects) == CURLE_OK;
    // An empty caFile leaves libcurl's default certificate store in place.
    if (ok && !options.caFile.isEmpty()) {
        const QByteArray path = options.caFile.toLocal8Bit();
        ok = curl_easy_setopt(h, CURLOPT_CAINFO, path.constData()) == CURLE_OK; // copied by libcurl
    }
    // Any option libcurl refuses yields a null handle rather than a partly configured one.
    if (!ok)
        handle.reset();
    return handle;
}

QString describeCurlError(CURLcode code, const char* errorBuffer) {
    // A non-empty error buffer wins over the generic text for the code, trimmed of surrounding
    // blanks.
    if (errorBuffer != nullptr && errorBuffer[0] != '\0')
        return QString::fromLocal8Bit(errorBuffer).trimmed();
    return QString::fromUtf8(curl_easy_strerror(code));
}

} // namespace zubrik
