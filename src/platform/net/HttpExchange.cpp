/*
 * Runs one in-memory exchange. Running pairs a Buffer sink with an HttpTransfer writing into it,
 * perform() drives that transfer on a run of its own, and finish() joins the outcome with the
 * collected body.
 */
#include "HttpExchange.h"

#include "platform/net/CurlMultiRun.h"
#include "platform/net/HttpTransfer.h"

namespace zubrik {

// Keeps the body in memory, refusing it once it passes the limit.
class HttpExchange::Running::Buffer : public HttpSink {
public:
    explicit Buffer(qint64 maxBytes) : maxBytes_(maxBytes) {}

    Status reply(const HttpReplyInfo&) override { return success(); }
    Status body(const char* data, std::size_t size) override {
        // The check comes before appending, so the body never exceeds maxBytes: a 10-byte piece
        // arriving 5 bytes below the limit fails as too large.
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

namespace {

HttpRequest capped(HttpRequest request, qint64 maxBytes) {
    // The transfer gets the same limit and fails early when Content-Length announces more.
    request.maxBodyBytes = maxBytes;
    return request;
}

} // namespace

HttpExchange::Running::Running(const HttpRequest& request, const HttpExchangeOptions& options)
    : buffer_(std::make_unique<Buffer>(options.maxReplyBytes)),
      transfer_(std::make_unique<HttpTransfer>(capped(request, options.maxReplyBytes), options,
                                               *buffer_)) {}

HttpExchange::Running::~Running() = default;

Result<HttpReply> HttpExchange::Running::finish(const Result<HttpReplyInfo>& end) {
    if (!end)
        return end.failure();
    return HttpReply{end.value().status, buffer_->take()};
}

Result<HttpReply> HttpExchange::perform(const HttpRequest& request) const {
    Running running(request, options_);
    return running.finish(runTransfer(running.transfer(), options_.cancel));
}

} // namespace zubrik
