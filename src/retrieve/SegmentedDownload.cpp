#include "SegmentedDownload.h"

#include "platform/net/CurlMultiRun.h"
#include "platform/net/HttpTransfer.h"
#include "retrieve/PageSniff.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace zubrik {

namespace {

using namespace std::chrono_literals;

// The agent the download has always announced, and always a fresh copy from
// the server, never one a cache kept. Identity, since a request without
// Accept-Encoding takes any coding, and a coded body is not the file.
const QList<QByteArray> kDownloadHeaders = {"User-Agent: VB OpenUrl", "Cache-Control: no-cache",
                                            "Pragma: no-cache", "Accept-Encoding: identity"};

// A body fetched over one connection is never split.
constexpr std::int64_t kNeverSteal = std::numeric_limits<std::int64_t>::max() / 4;

// A break the download recovers from by asking again.
bool isBreak(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::ReceiveFailed:
    case FailureKind::SendFailed:
    case FailureKind::CutShort:
    case FailureKind::Stalled:
    case FailureKind::NoReply:
        return true;
    case FailureKind::HttpStatus:
        return failure.code >= 500 || failure.code == 408 || failure.code == 429;
    default:
        return false;
    }
}

bool isConnectFailure(FailureKind kind) {
    return kind == FailureKind::CannotConnect || kind == FailureKind::ConnectTimeout ||
           kind == FailureKind::Resolve;
}

// A server turning away one connection more than it wants to serve.
bool isRefusal(const Failure& failure) {
    return isConnectFailure(failure.kind) || failure.kind == FailureKind::NoReply ||
           (failure.kind == FailureKind::HttpStatus &&
            (failure.code == 429 || failure.code == 503));
}

// Whether the attempt's reply goes on past `position`.
bool replyGoesOn(const AskedRange& asked, std::int64_t replyEnd, std::int64_t position) {
    return replyEnd >= 0 ? replyEnd > position : asked.to < 0 || asked.to > position;
}

QByteArray rangeHeader(std::int64_t from, std::int64_t to) {
    return "Range: bytes=" + QByteArray::number(from) + '-' +
           (to >= 0 ? QByteArray::number(to - 1) : QByteArray());
}

} // namespace

// One request in flight and what it has done so far.
struct SegmentedDownload::Attempt {
    int generation = 0;
    AskedRange asked;
    std::optional<RangePlan::ClaimId> claim; // the bytes it writes, once the length is known
    bool probe = false;                      // the one attempt of an outage
    std::int64_t brought = 0;                // body bytes it delivered
    std::int64_t newBytes = 0;               // of them, bytes no attempt had written before
    long connection = 0;        // the local port of its connection, once its reply is in
    std::int64_t replyEnd = -1; // one past the last byte its reply brings, when known
    std::optional<std::int64_t> retryAfter; // seconds, when the reply asked
    // The transfer goes first, as it points at the sink.
    std::unique_ptr<Sink> sink;
    std::unique_ptr<HttpTransfer> transfer;
};

class SegmentedDownload::Sink : public HttpSink {
public:
    Sink(SegmentedDownload& download, Attempt& attempt) : download_(download), attempt_(attempt) {}
    Status reply(const HttpReplyInfo& info) override { return download_.onReply(attempt_, info); }
    Status body(const char* data, std::size_t size) override {
        return download_.onBody(attempt_, data, size);
    }

private:
    SegmentedDownload& download_;
    Attempt& attempt_;
};

SegmentedDownload::SegmentedDownload(QString address, QString path, DownloadOptions options)
    : address_(std::move(address)), path_(std::move(path)), options_(std::move(options)),
      budget_(options_.backoffUnit), connectionCap_(std::max(1, options_.maxConnections)),
      multi_(std::make_unique<CurlMultiRun>(options_.cancel)) {
    multi_->separateConnections();
}

SegmentedDownload::~SegmentedDownload() = default;

Result<QString> SegmentedDownload::run() {
    if (address_.isEmpty())
        return fail(FailureKind::BadAddress);
    start(std::nullopt, false);
    for (;;) {
        std::vector<EndedTransfer> ended = multi_->step(untilNextWake());
        if (options_.cancel.stop_requested())
            return fail(FailureKind::Cancelled);
        for (EndedTransfer& end : ended) {
            const auto at = std::find_if(attempts_.begin(), attempts_.end(), [&](const auto& a) {
                return a->transfer.get() == end.transfer;
            });
            if (at == attempts_.end())
                continue;
            const std::unique_ptr<Attempt> attempt = std::move(*at);
            attempts_.erase(at);
            if (std::optional<Failure> failed = settle(*attempt, std::move(end.outcome))) {
                if (failed->retries == 0)
                    failed->retries = budget_.retries();
                return *failed;
            }
        }
        purgeStale();
        if (complete())
            break;
        schedule();
        // The plan leaves no byte unscheduled, so this cannot happen; were it
        // to, failing beats waiting for ever.
        if (attempts_.empty() && !budget_.inOutage())
            return fail(FailureKind::Network, QStringLiteral("nothing left to fetch"));
    }
    // Attempts cut at a moved end may still be in flight; the body is whole.
    for (const auto& attempt : attempts_)
        multi_->drop(*attempt->transfer);
    attempts_.clear();
    return file_->commit();
}

void SegmentedDownload::start(std::optional<RangePlan::Claim> claim, bool probe) {
    auto attempt = std::make_unique<Attempt>();
    attempt->generation = generation_;
    attempt->probe = probe;
    HttpRequest request;
    request.url = address_;
    request.headers = kDownloadHeaders;
    const QByteArray validator = identity_ ? identity_->validator() : QByteArray();
    if (claim) {
        attempt->claim = claim->id;
        attempt->asked = {claim->range.start, claim->range.end, true};
    } else if (file_ && !plan_ && streamed_ > 0 && !validator.isEmpty()) {
        attempt->asked = {streamed_, -1, true}; // the rest of a body of unknown length
    }
    if (attempt->asked.ranged) {
        request.headers.append(rangeHeader(attempt->asked.from, attempt->asked.to));
        if (!validator.isEmpty())
            request.headers.append("If-Range: " + validator);
    }
    attempt->sink = std::make_unique<Sink>(*this, *attempt);
    attempt->transfer = std::make_unique<HttpTransfer>(request, options_, *attempt->sink);
    multi_->add(*attempt->transfer);
    attempts_.push_back(std::move(attempt));
}

Status SegmentedDownload::onReply(Attempt& attempt, const HttpReplyInfo& info) {
    if (attempt.generation != generation_)
        return fail(FailureKind::EndedOnPurpose); // of a body given up
    attempt.retryAfter = retryAfterSeconds(info.header("retry-after").toStdString(),
                                           info.header("date").toStdString());
    const HttpTransfer::Connection connection = attempt.transfer->connection();
    attempt.connection = connection.localPort;
    if (!connection.reused)
        carried_[connection.localPort] = 0;
    const ReplyVerdict verdict =
        checkReply(info, attempt.asked, identity_.value_or(BodyIdentity{}));
    switch (verdict.kind) {
    case ReplyVerdict::Kind::Refused:
    case ReplyVerdict::Kind::Misfit:
        return verdict.failure;
    case ReplyVerdict::Kind::WholeBody:
        return beginBody(attempt, verdict.identity, attempt.asked.ranged);
    case ReplyVerdict::Kind::Range:
        break;
    }
    attempt.replyEnd = verdict.end;
    if (!plan_ && verdict.identity.length >= 0) {
        // A body of unknown length resumed: the range reply names its length.
        identity_->length = verdict.identity.length;
        if (Status room = file_->expectLength(identity_->length); !room)
            return room;
        plan_.emplace(identity_->length, identity_->length, kNeverSteal, streamed_);
        attempt.claim = plan_->claimFrom(streamed_)->id;
    }
    return success();
}

// The whole body from its first byte: the first reply, a restart, or a range
// request the server answered with the whole body (it ignores ranges, or the
// body changed). Whatever was begun before is given up.
Status SegmentedDownload::beginBody(Attempt& attempt, const BodyIdentity& identity,
                                    bool answeredRange) {
    if (identity_ || file_) {
        attempt.generation = ++generation_; // every other attempt stops
        if (answeredRange)
            connectionCap_ = 1; // ranges are ignored, or the body is another
    }
    identity_ = identity;
    head_.clear();
    streamed_ = 0;
    streamEnded_ = false;
    restartWhole_ = false;
    streamWaiting_ = false;
    plan_.reset();
    if (file_) {
        if (Status restarted = file_->restart(identity.length); !restarted)
            return restarted;
    } else if (Status room = PartFile::roomFor(path_, identity.length); !room) {
        return room;
    }
    // Parts of one body are joined only when a validator ties their replies
    // to it; otherwise one connection fetches it, and starts over after a break.
    splitAllowed_ = connectionCap_ > 1 && identity.acceptsRanges &&
                    !identity.validator().isEmpty() && identity.length >= options_.segmentedFrom;
    attempt.replyEnd = identity.length;
    if (identity.length >= 0) {
        // Each connection asks for its share in one request, which ends by
        // itself and leaves the connection open for the next; work stealing
        // keeps every connection busy to the end.
        const std::int64_t share = (identity.length + connectionCap_ - 1) / connectionCap_;
        plan_.emplace(identity.length, splitAllowed_ ? share : identity.length,
                      splitAllowed_ ? RangePlan::kSmallestSteal : kNeverSteal);
        attempt.claim = plan_->claimFrom(0)->id;
    } else {
        attempt.claim.reset();
    }
    return success();
}

Status SegmentedDownload::onBody(Attempt& attempt, const char* data, std::size_t size) {
    if (attempt.generation != generation_)
        return fail(FailureKind::EndedOnPurpose);
    attempt.brought += static_cast<std::int64_t>(size);
    if (!file_) { // the first bytes, held until they show no page
        head_.append(data, static_cast<qsizetype>(size));
        reportProgress();
        return head_.size() < kPageSniffLength ? success() : openFile(attempt);
    }
    return write(attempt, data, size);
}

Status SegmentedDownload::openFile(Attempt& attempt) {
    if (looksLikePageStart(head_))
        return fail(FailureKind::RefusedContent);
    Result<PartFile> created = PartFile::createFor(path_);
    if (!created)
        return created.failure();
    file_.emplace(std::move(created).value());
    if (identity_) {
        if (Status room = file_->expectLength(identity_->length); !room)
            return room;
    }
    multi_->returnSoon(); // further connections may start now
    const QByteArray head = std::exchange(head_, QByteArray());
    return write(attempt, head.constData(), static_cast<std::size_t>(head.size()));
}

// The attempt's claim is whole. A reply that stops here by itself keeps its
// connection for the next range; one that goes on takes on the range that
// starts here if nobody holds it, or is cut.
Status SegmentedDownload::afterWholeClaim(Attempt& attempt) {
    const std::int64_t position = plan_->position(*attempt.claim);
    if (!replyGoesOn(attempt.asked, attempt.replyEnd, position))
        return success();
    const std::optional<RangePlan::Claim> next = plan_->claimFrom(position);
    if (!next)
        return fail(FailureKind::EndedOnPurpose);
    plan_->complete(*attempt.claim);
    attempt.claim = next->id;
    return success();
}

Status SegmentedDownload::write(Attempt& attempt, const char* data, std::size_t size) {
    while (size > 0) {
        std::int64_t position = streamed_;
        std::int64_t bytes = static_cast<std::int64_t>(size);
        if (plan_) {
            if (!attempt.claim || !plan_->holds(*attempt.claim))
                return fail(FailureKind::EndedOnPurpose);
            if (plan_->whole(*attempt.claim)) {
                if (Status goesOn = afterWholeClaim(attempt); !goesOn)
                    return goesOn;
                if (plan_->whole(*attempt.claim))
                    return fail(FailureKind::EndedOnPurpose); // bytes past its reply's end
                continue;
            }
            position = plan_->position(*attempt.claim);
            bytes = std::min(bytes, plan_->end(*attempt.claim) - position);
        }
        if (Status stored = file_->write(position, data, static_cast<std::size_t>(bytes)); !stored)
            return stored;
        if (plan_)
            plan_->advance(*attempt.claim, bytes);
        else
            streamed_ += bytes;
        data += bytes;
        size -= static_cast<std::size_t>(bytes);
        if (const std::int64_t total = written(); total > highWater_) {
            attempt.newBytes += total - highWater_;
            carried_[attempt.connection] += total - highWater_;
            highWater_ = total;
            if (attempt.probe && budget_.inOutage()) {
                budget_.recovered(); // the parts that wait go again at once
                multi_->returnSoon();
            }
        }
        reportProgress();
    }
    if (plan_ && attempt.claim && plan_->whole(*attempt.claim))
        return afterWholeClaim(attempt);
    return success();
}

// What follows the end of one attempt; a failure ends the whole download.
std::optional<Failure> SegmentedDownload::settle(Attempt& attempt, Result<HttpReplyInfo> outcome) {
    if (attempt.generation != generation_)
        return std::nullopt; // of a body given up
    if (outcome) {
        if (!file_) { // a body shorter than the sniffed start
            if (head_.isEmpty())
                return fail(FailureKind::EmptyBody);
            if (Status opened = openFile(attempt); !opened)
                return opened.failure();
        }
        if (!plan_) { // the length was not announced: the body ended here
            if (streamed_ == 0)
                return fail(FailureKind::EmptyBody);
            streamEnded_ = true;
            return std::nullopt;
        }
        if (!attempt.claim || !plan_->holds(*attempt.claim))
            return std::nullopt;
        const std::int64_t position = plan_->position(*attempt.claim);
        if (plan_->whole(*attempt.claim)) {
            plan_->complete(*attempt.claim);
        } else if (attempt.replyEnd >= 0 && position >= attempt.replyEnd) {
            plan_->release(*attempt.claim); // the server sends less per reply: ask for the rest
        } else {
            return broke(attempt, fail(FailureKind::CutShort));
        }
        return std::nullopt;
    }
    Failure failure = outcome.failure();
    switch (failure.kind) {
    case FailureKind::EndedOnPurpose:
        if (plan_ && attempt.claim && plan_->holds(*attempt.claim))
            plan_->release(*attempt.claim); // nothing left when whole
        return std::nullopt;
    case FailureKind::Cancelled:
        return failure;
    case FailureKind::BadRange:
    case FailureKind::BodyChanged:
        return startOver(std::move(failure));
    default:
        break;
    }
    if (!attempt.probe && attempt.brought == 0 && isRefusal(failure) && running() > 0) {
        // The server wants fewer connections: the part waits for one of those
        // it keeps to be free.
        connectionCap_ = std::max(1, running());
        let(attempt);
        return std::nullopt;
    }
    if (isBreak(failure) || (file_ && isConnectFailure(failure.kind)))
        return broke(attempt, std::move(failure));
    return failure;
}

// Lets go of what the attempt was fetching, for another attempt to go on with.
void SegmentedDownload::let(Attempt& attempt) {
    if (plan_ && attempt.claim && plan_->holds(*attempt.claim))
        plan_->release(*attempt.claim);
    const bool resumable = file_ && identity_ && !identity_->validator().isEmpty();
    if (!resumable) {
        // Nothing ties another reply to the bytes kept: the body starts over.
        restartWhole_ = true;
        head_.clear();
    } else if (!plan_) {
        streamWaiting_ = true;
    }
}

std::optional<Failure> SegmentedDownload::broke(Attempt& attempt, Failure failure) {
    let(attempt);
    const bool wasOutage = budget_.inOutage();
    const std::optional<std::int64_t> retryAfter =
        failure.kind == FailureKind::HttpStatus ? attempt.retryAfter : std::nullopt;
    // What counts is the stretch the connection carried, over all the
    // requests it served: a server that drops every connection after so many
    // bytes drops a reused one early in its latest request (perhaps before
    // that request's reply was in).
    std::int64_t stretch = attempt.newBytes;
    if (attempt.transfer) {
        const HttpTransfer::Connection connection = attempt.transfer->connection();
        const auto carried = carried_.find(connection.localPort);
        if (carried != carried_.end()) {
            if (connection.reused || connection.localPort == attempt.connection)
                stretch = std::max(stretch, carried->second);
            carried_.erase(carried);
        }
    }
    switch (budget_.broke(attempt.probe, stretch, retryAfter)) {
    case RetryBudget::Verdict::GiveUp:
        failure.retries = budget_.retries();
        return failure;
    case RetryBudget::Verdict::Wait:
        // A new retry time: the outage began, or its probe failed.
        if ((!wasOutage || attempt.probe) && options_.retryWait)
            options_.retryWait(budget_.retries(), budget_.lastWait());
        return std::nullopt;
    case RetryBudget::Verdict::Now:
        return std::nullopt;
    }
    return std::nullopt;
}

// After a reply that does not fit: the body once more from its first byte,
// over one connection, with a fresh retry count; a second time fails.
std::optional<Failure> SegmentedDownload::startOver(Failure why) {
    if (startedOver_)
        return why;
    startedOver_ = true;
    ++generation_;
    file_.reset(); // removes the temporary file; the new body is sniffed again
    head_.clear();
    identity_.reset();
    plan_.reset();
    streamed_ = 0;
    streamEnded_ = false;
    restartWhole_ = false;
    streamWaiting_ = false;
    highWater_ = 0;
    budget_ = RetryBudget(options_.backoffUnit);
    start(std::nullopt, false);
    return std::nullopt;
}

// Starts what may start now: during an outage only its probe, once due;
// otherwise as many parts as there are free connections.
void SegmentedDownload::schedule() {
    auto startNext = [this](bool probe) {
        if (restartWhole_) {
            restartWhole_ = false;
            start(std::nullopt, probe);
            return true;
        }
        if (!plan_) {
            if (!streamWaiting_)
                return false;
            streamWaiting_ = false;
            start(std::nullopt, probe);
            return true;
        }
        // No further connection before the first bytes showed a video, nor
        // for a body that one connection fetches.
        if (!file_ || (!splitAllowed_ && running() > 0))
            return false;
        std::optional<RangePlan::Claim> claim = plan_->next();
        if (!claim)
            return false;
        start(claim, probe);
        return true;
    };
    if (budget_.inOutage()) {
        if (!probeRunning() && budget_.probeDue())
            startNext(true);
        return;
    }
    while (running() < connectionCap_ && startNext(false)) {
    }
}

void SegmentedDownload::purgeStale() {
    std::erase_if(attempts_, [this](const std::unique_ptr<Attempt>& attempt) {
        if (attempt->generation == generation_)
            return false;
        multi_->drop(*attempt->transfer);
        return true;
    });
}

int SegmentedDownload::running() const {
    return static_cast<int>(
        std::count_if(attempts_.begin(), attempts_.end(),
                      [this](const auto& a) { return a->generation == generation_; }));
}

bool SegmentedDownload::probeRunning() const {
    return std::any_of(attempts_.begin(), attempts_.end(),
                       [this](const auto& a) { return a->probe && a->generation == generation_; });
}

bool SegmentedDownload::complete() const {
    return plan_ ? plan_->done() && file_.has_value() : streamEnded_;
}

std::int64_t SegmentedDownload::written() const {
    return plan_ ? plan_->fetched() : streamed_;
}

void SegmentedDownload::reportProgress() {
    const std::pair<std::int64_t, std::int64_t> now{written() + head_.size(),
                                                    identity_ ? identity_->length : -1};
    if (options_.progress && now != reported_)
        options_.progress(now.first, now.second);
    reported_ = now;
}

std::chrono::milliseconds SegmentedDownload::untilNextWake() const {
    if (budget_.inOutage() && !probeRunning()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            budget_.probeAt() - RetryBudget::Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }
    return std::chrono::hours(1);
}

} // namespace zubrik
