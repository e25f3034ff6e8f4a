#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <stop_token>
#include <utility>

namespace zubrik {

enum class HttpMethod { Get, Post };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    QString url;
    QByteArray body;           // sent on both methods; a GET with a body carries it too
    QList<QByteArray> headers; // extra header lines, "Name: value"
};

struct HttpReply {
    long status = 0;
    QByteArray body;
};

struct HttpExchangeOptions {
    static constexpr qint64 kMiB = 1024 * 1024;

    // Name lookup plus connection set-up (TLS handshake included) must end within this.
    std::chrono::milliseconds connectTimeout{50'000};
    // Once connected, the exchange fails when no byte moves either way for this long.
    // A slow transfer that keeps moving is never cut off.
    std::chrono::milliseconds stallTimeout{50'000};
    // A larger reply fails, also as soon as its Content-Length announces more.
    qint64 maxReplyBytes = 16 * kMiB;
    QString caFile; // empty: the system's certificate store
    long maxRedirects = 10;
    // When stop is requested the exchange ends within a poll interval.
    std::stop_token cancel;
};

// One blocking HTTP(S) exchange over libcurl. Every call uses a fresh handle,
// so nothing (cookies, headers, connections) carries over between calls.
// Certificates are always verified; only http and https are fetched, also
// after a redirect. A reply of any status is a success here; a failure's
// reason is a Simplified Chinese description fit for a message box.
class HttpExchange {
public:
    explicit HttpExchange(HttpExchangeOptions options = {}) : options_(std::move(options)) {}

    Result<HttpReply> perform(const HttpRequest& request) const;

    // Reason given when the cancel token stopped the exchange.
    static QString cancelledReason();

private:
    HttpExchangeOptions options_;
};

} // namespace zubrik
