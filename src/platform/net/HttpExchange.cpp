#include "HttpExchange.h"

#include "platform/net/CurlMultiRun.h"
#include "platform/net/HttpTransfer.h"

namespace zubrik {

namespace {

// Keeps the body in memory, refusing it once it passes the limit.
class BufferSink : public HttpSink {
public:
    explicit BufferSink(qint64 maxBytes) : maxBytes_(maxBytes) {}

    Status reply(const HttpReplyInfo&) override { return success(); }
    Status body(const char* data, std::size_t size) override {
        if (body_.size() + static_cast<qint64>(size) > maxBytes_)
            return fail(FailureKind::TooLarge, {}, static_cast<long>(maxBytes_));
        body_.append(data, static_cast<qsizetype>(size));
        return success();
    }
    QByteArray take() { return std::move(body_); }

private:
    qint64 maxBytes_;
    QByteArray body_;
};

} // namespace

Result<HttpReply> HttpExchange::perform(const HttpRequest& request) const {
    HttpRequest capped = request;
    capped.maxBodyBytes = options_.maxReplyBytes;
    BufferSink sink(options_.maxReplyBytes);
    HttpTransfer transfer(capped, options_, sink);
    Result<HttpReplyInfo> end = runTransfer(transfer, options_.cancel);
    if (!end)
        return end.failure();
    return HttpReply{end.value().status, sink.take()};
}

} // namespace zubrik
