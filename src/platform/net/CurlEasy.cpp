#include "CurlEasy.h"

#include <mutex>

namespace zubrik {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

FailureKind kindOf(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return FailureKind::Scheme;
    case CURLE_URL_MALFORMAT:
        return FailureKind::BadAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FailureKind::ResolveProxy;
    case CURLE_COULDNT_RESOLVE_HOST:
        return FailureKind::Resolve;
    case CURLE_COULDNT_CONNECT:
        return FailureKind::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return FailureKind::ConnectTimeout;
    case CURLE_SSL_CONNECT_ERROR:
        return FailureKind::Tls;
    case CURLE_PEER_FAILED_VERIFICATION:
        return FailureKind::Certificate;
    case CURLE_SSL_CACERT_BADFILE:
        return FailureKind::CaFile;
    case CURLE_TOO_MANY_REDIRECTS:
        return FailureKind::TooManyRedirects;
    case CURLE_GOT_NOTHING:
        return FailureKind::NoReply;
    case CURLE_SEND_ERROR:
        return FailureKind::SendFailed;
    case CURLE_RECV_ERROR:
    // Over HTTP/2: one stream reset ("not closed cleanly"), or the session
    // ended over a protocol error. Breaks like a dropped connection.
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP2:
        return FailureKind::ReceiveFailed;
    case CURLE_PARTIAL_FILE:
        return FailureKind::CutShort;
    case CURLE_WEIRD_SERVER_REPLY:
        return FailureKind::UnreadableReply;
    case CURLE_BAD_CONTENT_ENCODING:
        return FailureKind::BadEncoding;
    case CURLE_OUT_OF_MEMORY:
        return FailureKind::OutOfMemory;
    default:
        return FailureKind::Network;
    }
}

// Whether libcurl was built with a CA bundle it reads by default.
bool hasDefaultCaFile(CURL* handle) {
    const char* bundle = nullptr;
    return curl_easy_getinfo(handle, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr &&
           bundle[0] != '\0';
}

} // namespace

bool hasScheme(QByteArrayView url, QByteArrayView scheme) {
    return url.size() > scheme.size() && url[scheme.size()] == ':' &&
           url.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0;
}

CurlEasyPtr makeCurlEasy(const TransferOptions& options, QByteArrayView url) {
    initCurlOnce();
    CurlEasyPtr handle(curl_easy_init());
    if (!handle)
        return handle;
    const QByteArray caFile = options.caFile.toLocal8Bit(); // libcurl copies strings
    CurlSetter set(handle.get());
    set(CURLOPT_NOSIGNAL, 1L)(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L)(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROTOCOLS_STR, "http,https")(CURLOPT_REDIR_PROTOCOLS_STR,
                                             hasScheme(url, "https") ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L)(CURLOPT_MAXREDIRS, options.maxRedirects);
    // A proxy's answer to CONNECT is no reply of the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!caFile.isEmpty())
        set(CURLOPT_CAINFO, caFile.constData());
    // libcurl keeps the certificate store it parsed from a CA file in the
    // multi handle, for every later connection, but only while no CA folder
    // is set, and Debian's libcurl sets one by default next to its bundle,
    // which then holds the same certificates. Without the folder the bundle
    // is read once per multi handle instead of once per connection. With no
    // bundle at all, the folder is all there is to verify with: it stays.
    if (!caFile.isEmpty() || hasDefaultCaFile(handle.get()))
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (options.connectLimit.count() > 0)
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectLimit.count()));
    if (!set.ok())
        handle.reset();
    return handle;
}

Result<CurlSlistPtr> makeHeaderList(const QList<QByteArray>& lines) {
    CurlSlistPtr list;
    for (const QByteArray& line : lines) {
        curl_slist* grown = curl_slist_append(list.get(), line.constData());
        if (grown == nullptr)
            return fail(FailureKind::OutOfMemory);
        (void)list.release(); // the list now continues in `grown`
        list.reset(grown);
    }
    return list;
}

Failure failureFromCurl(CURLcode code, const char* errorBuffer) {
    QString detail = errorBuffer != nullptr && errorBuffer[0] != '\0'
                         ? QString::fromLocal8Bit(errorBuffer).trimmed()
                         : QString::fromUtf8(curl_easy_strerror(code));
    return fail(kindOf(code), std::move(detail), static_cast<long>(code));
}

} // namespace zubrik
