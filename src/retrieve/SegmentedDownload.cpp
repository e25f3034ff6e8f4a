#include "SegmentedDownload.h"

#include "platform/net/CurlMultiRun.h"
#include "platform/net/HttpTransfer.h"

#include <algorithm>
#include <utility>

namespace zubrik {

namespace {

// The agent the download has always announced, and always a fresh copy from
// the server, never one a cache kept. Identity, since a request without
// Accept-Encoding takes any coding, and a coded body is not the file.
const QList<QByteArray> kDownloadHeaders = {"User-Agent: VB OpenUrl", "Cache-Control: no-cache",
                                            "Pragma: no-cache", "Accept-Encoding: identity"};

QByteArray rangeHeader(std::int64_t from, std::int64_t to) {
    return "Range: bytes=" + QByteArray::number(from) + '-' +
           (to >= 0 ? QByteArray::number(to - 1) : QByteArray());
}

} // namespace

class SegmentedDownload::Sink : public HttpSink {
public:
    Sink(SegmentedDownload& download, DownloadSession::AttemptId id)
        : download_(download), id_(id) {}
    Status reply(const HttpReplyInfo& info) override { return download_.onHead(id_, info); }
    Status body(const char* data, std::size_t size) override {
        return download_.onBody(id_, data, size);
    }

private:
    SegmentedDownload& download_;
    DownloadSession::AttemptId id_;
};

SegmentedDownload::SegmentedDownload(QString address, QString path, DownloadOptions options)
    : address_(std::move(address)), path_(std::move(path)), options_(std::move(options)),
      session_({options_.backoffUnit, options_.segmentedFrom, options_.maxConnections}),
      multi_(std::make_unique<CurlMultiRun>(options_.cancel)) {
    multi_->separateConnections();
}

SegmentedDownload::~SegmentedDownload() {
    // The handles go before the multi handle that runs them.
    for (auto& [id, transfer] : transfers_)
        multi_->drop(*transfer.transfer);
}

Result<QString> SegmentedDownload::run() {
    if (address_.isEmpty())
        return fail(FailureKind::BadAddress);
    session_.begin();
    apply();
    for (;;) {
        std::vector<EndedTransfer> ended = multi_->step(untilNextWake());
        if (options_.cancel.stop_requested())
            return fail(FailureKind::Cancelled);
        for (EndedTransfer& end : ended) {
            const auto at = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) {
                return t.second.transfer.get() == end.transfer;
            });
            if (at == transfers_.end())
                continue;
            const DownloadSession::AttemptId id = at->first;
            session_.onEnded(id, end.outcome);
            transfers_.erase(at);
        }
        session_.onTime();
        apply();
        if (const std::optional<Failure>& failure = session_.failure())
            return *failure;
        if (session_.complete())
            break;
        // The session leaves nothing unscheduled, so this cannot happen; were
        // it to, failing beats waiting for ever.
        if (transfers_.empty() && !session_.nextWake())
            return fail(FailureKind::Network, QStringLiteral("nothing left to fetch"));
    }
    // Attempts cut at a moved end may still be in flight; the body is whole.
    for (auto& [id, transfer] : transfers_)
        multi_->drop(*transfer.transfer);
    transfers_.clear();
    return file_->commit();
}

// Does what the session asked for since the last time.
void SegmentedDownload::apply() {
    DownloadSession::Actions actions = session_.takeActions();
    for (const DownloadSession::AttemptId id : actions.cancel) {
        if (const auto at = transfers_.find(id); at != transfers_.end()) {
            multi_->drop(*at->second.transfer);
            transfers_.erase(at);
        }
    }
    if (actions.dropFile)
        file_.reset(); // removes the temporary file
    for (const DownloadSession::Request& wanted : actions.start) {
        HttpRequest request;
        request.url = address_;
        request.headers = kDownloadHeaders;
        if (wanted.asked.ranged) {
            request.headers.append(rangeHeader(wanted.asked.from, wanted.asked.to));
            if (!wanted.validator.isEmpty())
                request.headers.append("If-Range: " + wanted.validator);
        }
        Transfer transfer;
        transfer.sink = std::make_unique<Sink>(*this, wanted.id);
        transfer.transfer = std::make_unique<HttpTransfer>(request, options_, *transfer.sink);
        HttpTransfer& started = *transfer.transfer;
        transfers_.emplace(wanted.id, std::move(transfer));
        multi_->add(started);
    }
    if (actions.waiting && options_.retryWait)
        options_.retryWait(actions.waiting->first, actions.waiting->second);
}

Status SegmentedDownload::onHead(DownloadSession::AttemptId id, const HttpReplyInfo& info) {
    const auto at = transfers_.find(id);
    DownloadSession::Connection connection;
    if (at != transfers_.end()) {
        const HttpTransfer::Connection used = at->second.transfer->connection();
        connection = {used.localPort, used.reused};
    }
    DownloadSession::HeadResult result = session_.onHead(id, info, connection);
    if (result.go) {
        for (const DownloadSession::FileStep& step : result.file) {
            if (Status done = doFileStep(step); !done) {
                session_.onFileFailure(done.failure());
                result.go = done;
                break;
            }
        }
    }
    if (session_.hasActions() || !result.go)
        multi_->returnSoon();
    return result.go;
}

Status SegmentedDownload::doFileStep(const DownloadSession::FileStep& step) {
    using Kind = DownloadSession::FileStep::Kind;
    switch (step.kind) {
    case Kind::Open: {
        if (Status room = PartFile::roomFor(path_, step.length); !room)
            return room;
        Result<PartFile> created = PartFile::createFor(path_);
        if (!created)
            return created.failure();
        file_.emplace(std::move(created).value());
        return file_->expectLength(step.length);
    }
    case Kind::ExpectLength:
        return file_ ? file_->expectLength(step.length) : fail(FailureKind::FileIo);
    case Kind::Restart:
        return file_ ? file_->restart(step.length) : fail(FailureKind::FileIo);
    }
    return fail(FailureKind::FileIo);
}

Status SegmentedDownload::onBody(DownloadSession::AttemptId id, const char* data,
                                 std::size_t size) {
    DownloadSession::BodyResult result =
        session_.onBody(id, QByteArrayView(data, static_cast<qsizetype>(size)));
    for (const DownloadSession::Write& write : result.writes) {
        Status stored = file_ ? file_->write(write.offset, data + write.skip, write.size)
                              : fail(FailureKind::FileIo);
        if (!stored) {
            session_.onFileFailure(stored.failure());
            multi_->returnSoon();
            return stored;
        }
    }
    if (session_.hasActions() || !result.go)
        multi_->returnSoon();
    reportProgress();
    return result.go;
}

void SegmentedDownload::reportProgress() {
    const std::pair<std::int64_t, std::int64_t> now = session_.progress();
    if (options_.progress && now != reported_)
        options_.progress(now.first, now.second);
    reported_ = now;
}

std::chrono::milliseconds SegmentedDownload::untilNextWake() const {
    const std::optional<DownloadSession::Clock::time_point> wake = session_.nextWake();
    if (!wake)
        return std::chrono::hours(1);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *wake - DownloadSession::Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace zubrik
