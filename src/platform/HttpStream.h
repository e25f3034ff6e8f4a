#pragma once

#include "platform/CurlEasy.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace zubrik {

// What is known of the reply whose body is arriving (after any redirects).
struct HttpReplyInfo {
    long status = 0;
    QByteArray contentType;          // as sent, empty when none
    std::int64_t contentLength = -1; // -1: not announced
};

struct HttpStreamOptions {
    CurlCommonOptions common;
    QByteArray userAgent;
    QList<QByteArray> headers; // "Name: value"
    // The transfer fails when no byte arrives for this long (connecting
    // included); a transfer that keeps moving has no limit.
    std::chrono::milliseconds stallLimit{std::chrono::seconds(60)};
    std::stop_token cancel; // a stop request ends the transfer promptly
};

// Receives the body of the final reply piece by piece; a failure ends the
// transfer and becomes its result.
using HttpBodySink =
    std::function<Status(const HttpReplyInfo& reply, const char* data, std::size_t size)>;

// One GET over libcurl, the body streamed to `sink` as it arrives, so memory
// stays small whatever the size. Proxies come from the environment
// (http_proxy, https_proxy, no_proxy), as libcurl reads them by default. Fails on any transport error, a body cut
// short, a stall or a stop request; the HTTP status is the caller's to judge.
Result<HttpReplyInfo> streamHttpGet(const QString& url, const HttpStreamOptions& options,
                                    const HttpBodySink& sink);

} // namespace zubrik
