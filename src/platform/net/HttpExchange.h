#pragma once

#include "platform/Result.h"
#include "platform/net/HttpMessage.h"
#include "platform/net/TransferOptions.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <utility>

namespace zubrik {

class HttpTransfer;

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

    // One exchange for a caller that drives its own multi handle (where it
    // shares connections' set-up with other transfers): start transfer() on
    // it, and once it ended, finish() gives the reply.
    class Running {
    public:
        Running(const HttpRequest& request, const HttpExchangeOptions& options);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        HttpTransfer& transfer() { return *transfer_; }
        Result<HttpReply> finish(const Result<HttpReplyInfo>& end);

    private:
        class Buffer;
        std::unique_ptr<Buffer> buffer_;
        std::unique_ptr<HttpTransfer> transfer_; // points at the buffer
    };

private:
    HttpExchangeOptions options_;
};

// Runs one exchange somewhere else than on a multi handle of its own: on the
// download engine's, say, whose connections share their TLS set-up.
using ExchangeRunner =
    std::function<Result<HttpReply>(const HttpRequest& request, const HttpExchangeOptions& options)>;

} // namespace zubrik
