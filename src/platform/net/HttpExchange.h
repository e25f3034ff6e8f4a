#pragma once

#include "platform/Result.h"
#include "platform/net/HttpMessage.h"
#include "platform/net/TransferOptions.h"

#include <QByteArray>

#include <utility>

namespace zubrik {

struct HttpReply {
    long status = 0;
    QByteArray body;
};

struct HttpExchangeOptions : TransferOptions {
    static constexpr qint64 kMiB = 1024 * 1024;
    // A larger reply fails, also as soon as its Content-Length announces more.
    qint64 maxReplyBytes = 16 * kMiB;
};

// One blocking HTTP(S) exchange whose whole reply is kept in memory, up to a
// size limit. Every call uses a fresh handle, so nothing (cookies, headers,
// connections) carries over between calls. A reply of any status is a
// success here.
class HttpExchange {
public:
    explicit HttpExchange(HttpExchangeOptions options = {}) : options_(std::move(options)) {}

    Result<HttpReply> perform(const HttpRequest& request) const;

private:
    HttpExchangeOptions options_;
};

} // namespace zubrik
