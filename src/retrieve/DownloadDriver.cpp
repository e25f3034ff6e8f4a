/*
 * Drives one file download. DownloadSession decides what to fetch, and the driver carries it out
 * with HttpTransfers on a shared CurlMultiRun, writing into a PartFile. Each transfer gets a Sink
 * that forwards its reply head and body, tagged with the attempt ID, to onHead and onBody; these
 * feed the session and perform the file steps and writes it returns. After each session input,
 * apply takes the session's queued actions. The owner calls begin, then tick, ended and outcome
 * until outcome gives a result. From then on, over_ keeps tick and end from acting again.
 */
#include "DownloadDriver.h"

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

// `to` is exclusive while HTTP ranges are inclusive, so the last byte sent is to - 1. For example,
// (0, 1000) gives "bytes=0-999", and a negative `to` such as (500, -1) gives the open range
// "bytes=500-".
QByteArray rangeHeader(std::int64_t from, std::int64_t to) {
    return "Range: bytes=" + QByteArray::number(from) + '-' +
           (to >= 0 ? QByteArray::number(to - 1) : QByteArray());
}

} // namespace

class DownloadDriver::Sink : public HttpSink {
public:
    // The attempt ID is fixed at construction, so the driver can tell which attempt each head and
    // chunk belongs to.
    Sink(DownloadDriver& driver, DownloadSession::AttemptId id) : driver_(driver), id_(id) {}
    Status reply(const HttpReplyInfo& info) override { return driver_.onHead(id_, info); }
    Status body(const char* data, std::size_t size) override {
        return driver_.onBody(id_, data, size);
    }

private:
    DownloadDriver& driver_;
    DownloadSession::AttemptId id_;
};

DownloadDriver::DownloadDriver(QString address, QString path, DownloadOptions options,
                               CurlMultiRun& multi)
    : address_(std::move(address)), path_(std::move(path)), options_(std::move(options)),
      multi_(multi),
      session_({options_.backoffUnit, options_.segmentedFrom, options_.maxConnections}) {}

DownloadDriver::~DownloadDriver() {
    dropAll();
}

void DownloadDriver::begin() {
    session_.begin();
    apply();
}

bool DownloadDriver::owns(const HttpTransfer* transfer) const {
    return std::any_of(transfers_.begin(), transfers_.end(),
                       [transfer](const auto& t) { return t.second.transfer.get() == transfer; });
}

void DownloadDriver::ended(EndedTransfer& end) {
    const auto at = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) {
        return t.second.transfer.get() == end.transfer;
    });
    // A transfer that is no longer in the map, for example one already cancelled, is ignored.
    if (at == transfers_.end())
        return;
    // The session learns the outcome before erasing destroys the transfer and its Sink.
    session_.onEnded(at->first, end.outcome);
    transfers_.erase(at);
}

void DownloadDriver::tick() {
    // Once the download has ended, timers start no new attempts.
    if (over_)
        return;
    session_.onTime();
    apply();
}

void DownloadDriver::setAllowance(int connections) {
    session_.setAllowance(connections);
    apply(); // so that connections() counts what it started
}

std::optional<DownloadDriver::Ending> DownloadDriver::end() {
    if (over_)
        return std::nullopt;
    // A failure is checked before completion, so a session with both ends in failure and loses its
    // file.
    if (const std::optional<Failure>& failure = session_.failure()) {
        over_ = true;
        dropAll();
        file_.reset(); // removes the temporary file
        return Ending{*failure, std::nullopt};
    }
    if (!session_.complete())
        return std::nullopt;
    over_ = true;
    // Attempts cut at a moved end may still be in flight; the body is whole.
    dropAll();
    if (!file_)
        return Ending{fail(FailureKind::FileIo, path_), std::nullopt};
    Ending whole;
    whole.file = std::move(file_);
    // A moved-from std::optional still holds a value, so the reset is what leaves file_ empty.
    file_.reset();
    return whole;
}

std::optional<Result<QString>> DownloadDriver::outcome() {
    std::optional<Ending> ending = end();
    // Nullopt means the download is still running; call again after later ticks or ended
    // transfers.
    if (!ending)
        return std::nullopt;
    if (ending->failure)
        return *ending->failure;
    return ending->file->commit();
}

void DownloadDriver::dropAll() {
    // Each transfer is removed from the multi before clear destroys it and its Sink.
    for (auto& [id, transfer] : transfers_)
        multi_.drop(*transfer.transfer);
    transfers_.clear();
}

// Does what the session asked for since the last time.
void DownloadDriver::apply() {
    DownloadSession::Actions actions = session_.takeActions();
    // The find guards against IDs whose transfer has already ended and been erased.
    for (const DownloadSession::AttemptId id : actions.cancel) {
        if (const auto at = transfers_.find(id); at != transfers_.end()) {
            multi_.drop(*at->second.transfer);
            transfers_.erase(at);
        }
    }
    if (actions.dropFile)
        file_.reset(); // removes the temporary file
    for (const DownloadSession::Request& wanted : actions.start) {
        HttpRequest request;
        request.url = address_;
        request.headers = kDownloadHeaders;
        // If-Range is sent only with a range. A server whose file no longer matches the validator
        // then sends the whole body instead of a part.
        if (wanted.asked.ranged) {
            request.headers.append(rangeHeader(wanted.asked.from, wanted.asked.to));
            if (!wanted.validator.isEmpty())
                request.headers.append("If-Range: " + wanted.validator);
        }
        Transfer transfer;
        transfer.sink = std::make_unique<Sink>(*this, wanted.id);
        transfer.transfer = std::make_unique<HttpTransfer>(request, options_, *transfer.sink);
        // Taken before the move into the map. The heap objects behind the unique_ptrs stay in
        // place, so this reference and the transfer's reference to its Sink remain valid.
        HttpTransfer& started = *transfer.transfer;
        transfers_.emplace(wanted.id, std::move(transfer));
        multi_.add(started);
    }
    // The pair is the attempt number and the wait, passed on for the progress display.
    if (actions.waiting && options_.retryWait)
        options_.retryWait(actions.waiting->first, actions.waiting->second);
}

Status DownloadDriver::onHead(DownloadSession::AttemptId id, const HttpReplyInfo& info) {
    const auto at = transfers_.find(id);
    DownloadSession::Connection connection;
    // If the attempt is unknown, the connection stays default-constructed.
    if (at != transfers_.end()) {
        const HttpTransfer::Connection used = at->second.transfer->connection();
        connection = {used.localPort, used.reused};
    }
    DownloadSession::HeadResult result = session_.onHead(id, info, connection);
    // File steps run only when the session accepts the head. The first failing step is reported to
    // the session, and its status becomes the transfer's answer.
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
        multi_.returnSoon();
    return result.go;
}

Status DownloadDriver::doFileStep(const DownloadSession::FileStep& step) {
    using Kind = DownloadSession::FileStep::Kind;
    switch (step.kind) {
    case Kind::Open: {
        // The space check comes first, so no temporary file is created when the expected length
        // cannot fit.
        if (Status room = PartFile::roomFor(path_, step.length); !room)
            return room;
        Result<PartFile> created = PartFile::createFor(path_);
        if (!created)
            return created.failure();
        file_.emplace(std::move(created).value());
        return file_->expectLength(step.length);
    }
    case Kind::ExpectLength:
        // Both of these steps need a file opened by an earlier Open step; without one they fail as
        // FileIo.
        return file_ ? file_->expectLength(step.length) : fail(FailureKind::FileIo);
    case Kind::Restart:
        return file_ ? file_->restart(step.length) : fail(FailureKind::FileIo);
    }
    // Reached only with a kind outside the switch.
    return fail(FailureKind::FileIo);
}

Status DownloadDriver::onBody(DownloadSession::AttemptId id, const char* data, std::size_t size) {
    DownloadSession::BodyResult result =
        session_.onBody(id, QByteArrayView(data, static_cast<qsizetype>(size)));
    // Each write takes `size` bytes starting `skip` bytes into this chunk and stores them at
    // `offset` in the file.
    for (const DownloadSession::Write& write : result.writes) {
        Status stored = file_ ? file_->write(write.offset, data + write.skip, write.size)
                              : fail(FailureKind::FileIo);
        if (!stored) {
            // The first failed write stops the loop, and the session is told so it can fail or
            // retry.
            session_.onFileFailure(stored.failure());
            multi_.returnSoon();
            return stored;
        }
    }
    if (session_.hasActions() || !result.go)
        multi_.returnSoon();
    // Called after every chunk, even one that produced no writes.
    reportProgress();
    return result.go;
}

void DownloadDriver::reportProgress() {
    const std::pair<std::int64_t, std::int64_t> now = session_.progress();
    // The callback runs only on a change, but reported_ is updated either way.
    if (options_.progress && now != reported_)
        options_.progress(now.first, now.second);
    reported_ = now;
}

} // namespace zubrik
