#include "DownloadSession.h"

#include "retrieve/EndGame.h"
#include "retrieve/PageSniff.h"

#include <algorithm>
#include <limits>

namespace zubrik {

namespace {

using namespace std::chrono_literals;

// A body fetched over one connection is never split.
constexpr std::int64_t kNeverSteal = std::numeric_limits<std::int64_t>::max() / 4;
// How long a break waits to see whether other connections still bring
// bytes: the breaks of one outage (a server restart, the network gone) come
// within a few milliseconds of each other.
constexpr auto kGrace = 20ms;
// The least a free connection takes over of another's share: below what a
// new request costs in time, a steal brings nothing.
constexpr std::int64_t kLeastSteal = 256 * 1024;
// How often the end game looks for a share to race while it has a free
// connection, and a pace is sampled.
constexpr auto kEndGameLook = 250ms;
constexpr auto kPaceSample = 500ms;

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

// A server turning away a connection: not even a reply began.
bool isRefusal(const Failure& failure) {
    return isConnectFailure(failure.kind) || failure.kind == FailureKind::NoReply ||
           (failure.kind == FailureKind::HttpStatus &&
            (failure.code == 429 || failure.code == 503));
}

// Whether a reply's head says where its body ends: a length, a chunked
// body's last chunk, or HTTP/2 and later, whose streams end explicitly. A
// body that ends with its connection could have been cut anywhere.
bool endAnnounced(const HttpReplyInfo& info) {
    return info.contentLength >= 0 || info.httpVersion >= 20 ||
           info.header("transfer-encoding").toLower().contains("chunked");
}

} // namespace

DownloadSession::DownloadSession(Settings settings, Now now)
    : settings_(settings), now_(std::move(now)), budget_(settings_.backoffUnit, now_),
      connectionCap_(std::max(1, settings_.maxConnections)), allowance_(connectionCap_) {}

void DownloadSession::setAllowance(int connections) {
    allowance_ = std::max(0, connections);
    schedule();
}

int DownloadSession::wanted() const {
    if (failure_ || complete())
        return 0;
    if (!plan_)
        return identity_ ? 1 : connectionCap_;
    if (!splitting())
        return 1;
    return plan_->anyPending() ? connectionCap_ : std::min(connectionCap_, running() + 1);
}

int DownloadSession::cap() const {
    return std::min(connectionCap_, allowance_);
}

void DownloadSession::begin() {
    start(Role::Whole, std::nullopt, false);
}

DownloadSession::Attempt* DownloadSession::find(AttemptId id) {
    const auto at = attempts_.find(id);
    return at == attempts_.end() ? nullptr : &at->second;
}

DownloadSession::AttemptId DownloadSession::start(Role role, std::optional<RangePlan::Claim> claim,
                                                  bool probe) {
    Attempt attempt;
    attempt.id = nextId_++;
    attempt.generation = generation_;
    attempt.role = role;
    attempt.probe = probe;
    attempt.startedAt = attempt.lastByteAt = attempt.sampleAt = now_();
    if (claim) {
        attempt.claim = claim->id;
        attempt.asked = {claim->range.start, claim->range.end, true};
    } else if (role == Role::Resume || role == Role::Confirm) {
        attempt.asked = {streamed_, -1, true};
    }
    attempt.stream = attempt.asked.from;
    Request request{attempt.id, attempt.asked, {}};
    if (attempt.asked.ranged && identity_)
        request.validator = identity_->validator();
    actions_.start.push_back(request);
    attempts_.emplace(attempt.id, attempt);
    return attempt.id;
}

void DownloadSession::cancel(Attempt& attempt) {
    if (plan_ && attempt.claim && plan_->holds(*attempt.claim))
        plan_->release(*attempt.claim);
    actions_.cancel.push_back(attempt.id);
    attempts_.erase(attempt.id);
}

void DownloadSession::failWith(Failure failure) {
    if (failure_)
        return;
    if (failure.retries == 0)
        failure.retries = budget_.retries();
    failure_ = std::move(failure);
    while (!attempts_.empty())
        cancel(attempts_.begin()->second);
}

void DownloadSession::onFileFailure(const Failure& failure) {
    failWith(failure);
}

DownloadSession::HeadResult DownloadSession::onHead(AttemptId id, const HttpReplyInfo& info,
                                                    Connection connection) {
    Attempt* attempt = find(id);
    if (attempt == nullptr || failure_)
        return {fail(FailureKind::EndedOnPurpose), {}};
    attempt->headIn = true;
    attempt->retryAfter = retryAfterSeconds(info.header("retry-after").toStdString(),
                                            info.header("date").toStdString());
    attempt->connection = connection.localPort;
    attempt->endAnnounced = endAnnounced(info);
    if (!connection.reused)
        carried_[connection.localPort] = 0;

    // What comes after a body of unknown length: nothing, or the rest.
    if (attempt->role == Role::Confirm && info.status == 416) {
        const std::optional<ContentRange> range = parseContentRange(info.header("content-range"));
        if (!range || range->total == streamed_) {
            attempt->confirmed = true;
            return {fail(FailureKind::EndedOnPurpose), {}};
        }
    }
    const ReplyVerdict verdict =
        checkReply(info, attempt->asked, identity_.value_or(BodyIdentity{}));
    HeadResult result;
    switch (verdict.kind) {
    case ReplyVerdict::Kind::Refused:
    case ReplyVerdict::Kind::Misfit:
        return {verdict.failure, {}};
    case ReplyVerdict::Kind::WholeBody:
        result = beginBody(*attempt, verdict.identity);
        schedule();
        return result;
    case ReplyVerdict::Kind::Range:
        break;
    }
    attempt->replyEnd = verdict.end;
    if (!plan_) {
        // A body of unknown length resumed: a range reply may name its length.
        attempt->role = Role::Resume;
        if (verdict.identity.length > streamed_) {
            identity_->length = verdict.identity.length;
            plan_.emplace(identity_->length, identity_->length, kNeverSteal, streamed_);
            attempt->claim = plan_->claimFrom(streamed_)->id;
            attempt->role = Role::Part;
            result.file.push_back({FileStep::Kind::ExpectLength, identity_->length});
        }
    }
    schedule();
    return result;
}

// The whole body from its first byte: the first reply, a restart, or a range
// request the server answered with the whole body.
DownloadSession::HeadResult DownloadSession::beginBody(Attempt& attempt,
                                                       const BodyIdentity& identity) {
    const QByteArray validator = identity.validator();
    const bool sameBody =
        fileOpen_ && identity_ && !validator.isEmpty() && validator == identity_->validator() &&
        identity.length >= 0 &&
        (plan_ ? identity.length == plan_->length() : identity.length >= streamed_);
    if (attempt.asked.ranged && sameBody)
        return keepBody(attempt, identity);

    HeadResult result;
    if (identity_ || fileOpen_) {
        // Another body, or nothing ties it to the one begun: it starts over,
        // and every other attempt stops.
        attempt.generation = ++generation_;
        std::vector<AttemptId> others;
        for (const auto& [id, other] : attempts_) {
            if (id != attempt.id)
                others.push_back(id);
        }
        for (const AttemptId other : others)
            cancel(attempts_.at(other));
        if (attempt.asked.ranged)
            connectionCap_ = 1; // ranges are ignored, or the body is another
        attempt.claim.reset();
    }
    result.file.push_back(
        {fileOpen_ ? FileStep::Kind::Restart : FileStep::Kind::Open, identity.length});
    fileOpen_ = true;
    identity_ = identity;
    forgetBody();
    // Parts of one body are joined only when a validator ties their replies
    // to it; otherwise one connection fetches it, and starts over after a break.
    splitAllowed_ = connectionCap_ > 1 && identity.acceptsRanges && !validator.isEmpty() &&
                    identity.length >= settings_.segmentedFrom;
    attempt.role = Role::Whole;
    attempt.stream = 0;
    attempt.replyEnd = identity.length;
    if (identity.length >= 0) {
        // Each connection asks for its share in one request, which ends by
        // itself and leaves the connection open for the next.
        const std::int64_t share = (identity.length + connectionCap_ - 1) / connectionCap_;
        plan_.emplace(identity.length, splitAllowed_ ? share : identity.length,
                      splitAllowed_ ? RangePlan::kSmallestSteal : kNeverSteal);
        attempt.claim = plan_->claimFrom(0)->id;
    }
    return result;
}

// A range request answered with the whole body, the very one begun: what was
// fetched stays, and the reply reads the body from its first byte, taking
// what is still missing. A second such answer: ranges cannot be relied on,
// and none is asked for again.
DownloadSession::HeadResult DownloadSession::keepBody(Attempt& attempt,
                                                      const BodyIdentity& identity) {
    HeadResult result;
    if (++wholeAnswers_ >= 2)
        rangesTrusted_ = false;
    if (plan_ && attempt.claim && plan_->holds(*attempt.claim))
        plan_->release(*attempt.claim);
    attempt.claim.reset();
    if (!plan_) {
        // A body of unknown length: the reply names its length at last.
        identity_->length = identity.length;
        plan_.emplace(identity.length, identity.length, kNeverSteal, streamed_);
        result.file.push_back({FileStep::Kind::ExpectLength, identity.length});
    }
    attempt.replyEnd = identity.length;
    // One reader from the first byte is enough.
    for (const auto& [id, other] : attempts_) {
        if (id != attempt.id && other.reading) {
            result.go = fail(FailureKind::EndedOnPurpose);
            return result;
        }
    }
    readFromStart(attempt);
    return result;
}

void DownloadSession::readFromStart(Attempt& attempt) {
    attempt.role = Role::Whole;
    attempt.reading = true;
    attempt.stream = 0;
}

// What an attempt with no claim does with the bytes that come next: takes
// the pending range that starts where they go, passes over what others have
// or had (when it reads the body from its first byte), or ends.
Status DownloadSession::takeNext(Attempt& attempt) {
    if (attempt.replyEnd >= 0 && attempt.stream >= attempt.replyEnd)
        return success(); // its reply ends here by itself
    const std::optional<RangePlan::Piece> piece = plan_->pieceAt(attempt.stream);
    if (!piece)
        return fail(FailureKind::EndedOnPurpose); // bytes past the body's end
    if (piece->state == RangePlan::Piece::State::Pending) {
        attempt.claim = plan_->claimAt(attempt.stream)->id;
        return success();
    }
    const bool reads = attempt.reading || (!rangesTrusted_ && attempt.role == Role::Whole);
    if (!reads)
        return fail(FailureKind::EndedOnPurpose);
    // Worth reading on only while something it could take lies ahead.
    for (const RangePlan::Piece& later : plan_->layout()) {
        if (later.state == RangePlan::Piece::State::Pending && later.range.end > attempt.stream)
            return success();
    }
    return fail(FailureKind::EndedOnPurpose);
}

DownloadSession::BodyResult DownloadSession::onBody(AttemptId id, QByteArrayView bytes) {
    Attempt* attempt = find(id);
    if (attempt == nullptr || failure_)
        return {fail(FailureKind::EndedOnPurpose), {}};
    const std::int64_t size = bytes.size();
    if (attempt->brought == 0 && size > 0) {
        // How long a request takes to its first byte, for the end game.
        const double seconds = std::chrono::duration<double>(now_() - attempt->startedAt).count();
        setUpSeconds_ = setUpMeasured_ ? (3 * setUpSeconds_ + seconds) / 4 : seconds;
        setUpMeasured_ = true;
    }
    attempt->brought += size;
    attempt->lastByteAt = now_();
    measure(*attempt);
    BodyResult result;
    if (!plan_) {
        // A body of unknown length: in order, as it comes.
        result.writes.push_back({streamed_, 0, static_cast<std::size_t>(size)});
        keepHead(streamed_, bytes);
        streamed_ += size;
        attempt->stream += size;
        counted(*attempt);
        sniff();
        return result;
    }
    std::int64_t at = 0;
    while (at < size) {
        if (attempt->claim && !plan_->holds(*attempt->claim)) {
            result.go = fail(FailureKind::EndedOnPurpose); // its race was lost
            return result;
        }
        if (!attempt->claim) {
            if (attempt->replyEnd >= 0 && attempt->stream >= attempt->replyEnd) {
                result.go = fail(FailureKind::EndedOnPurpose); // bytes past its reply's end
                return result;
            }
            if (Status next = takeNext(*attempt); !next) {
                result.go = next;
                return result;
            }
            if (!attempt->claim) {
                // Fetched already, or another connection's: passed over.
                const std::optional<RangePlan::Piece> piece = plan_->pieceAt(attempt->stream);
                const std::int64_t skipped =
                    std::min(size - at, piece ? piece->range.end - attempt->stream : size - at);
                attempt->stream += skipped;
                at += skipped;
                continue;
            }
        }
        const RangePlan::ClaimId claim = *attempt->claim;
        const std::int64_t position = plan_->position(claim);
        const std::int64_t take = std::min(size - at, plan_->end(claim) - position);
        const std::int64_t from = std::max(position, plan_->front(claim));
        if (position + take > from) {
            const std::int64_t skip = at + (from - position);
            result.writes.push_back({from, static_cast<std::size_t>(skip),
                                     static_cast<std::size_t>(position + take - from)});
            keepHead(from, bytes.sliced(skip, position + take - from));
        }
        plan_->advance(claim, take);
        attempt->stream += take;
        at += take;
        counted(*attempt);
        if (plan_->whole(claim))
            settleWhole(*attempt);
    }
    sniff();
    if (failure_) {
        // The attempt is gone with the others; it ends here.
        result.go = fail(FailureKind::EndedOnPurpose);
        return result;
    }
    if (!attempt->claim) {
        // Decided at once rather than at the next bytes: the range that
        // starts here is this connection's before another takes it.
        if (Status next = takeNext(*attempt); !next)
            result.go = next;
    }
    schedule();
    return result;
}

// Keeps what of `bytes`, written at `offset`, belongs to the body's first
// bytes, until they are checked.
void DownloadSession::keepHead(std::int64_t offset, QByteArrayView bytes) {
    if (sniffed_ || offset > head_.size())
        return;
    const qsizetype room = kPageSniffLength - head_.size();
    const qsizetype from = head_.size() - offset;
    if (room > 0 && from < bytes.size())
        head_.append(bytes.sliced(from, std::min(room, bytes.size() - from)));
}

// Bytes new to the body count for the stretch of the attempt's connection,
// and end an outage when its probe brought them.
void DownloadSession::counted(Attempt& attempt) {
    const std::int64_t total = plan_ ? plan_->fetched() : streamed_;
    if (total <= highWater_)
        return;
    attempt.newBytes += total - highWater_;
    carried_[attempt.connection] += total - highWater_;
    highWater_ = total;
    if (attempt.probe && budget_.inOutage()) {
        // The server answers again: the parts that wait go at once, on as
        // many connections as before the outage.
        budget_.recovered();
        connectionCap_ = std::max(1, settings_.maxConnections);
    }
}

// The first bytes are checked once they are all in (or the body is).
void DownloadSession::sniff() {
    if (sniffed_ || failure_)
        return;
    const std::int64_t length = plan_ ? plan_->length() : (streamEnded_ ? streamed_ : -1);
    const bool enough =
        head_.size() >= kPageSniffLength ||
        (length >= 0 && head_.size() >= std::min<std::int64_t>(length, kPageSniffLength) &&
         (plan_ ? plan_->pieceAt(0).has_value() &&
                      plan_->pieceAt(0)->state == RangePlan::Piece::State::Fetched
                : true));
    if (!enough)
        return;
    sniffed_ = true;
    if (looksLikePageStart(head_))
        failWith(fail(FailureKind::RefusedContent));
    head_.clear();
}

// The attempt's claim is whole: it lets go of it, and a racer on it stops.
void DownloadSession::settleWhole(Attempt& attempt) {
    const RangePlan::ClaimId claim = *attempt.claim;
    const RangePlan::ClaimId partner = plan_->partner(claim);
    plan_->complete(claim);
    attempt.claim.reset();
    if (partner == 0)
        return;
    for (auto& [id, other] : attempts_) {
        if (other.claim == partner) {
            other.claim.reset();
            cancel(other);
            break;
        }
    }
}

void DownloadSession::onEnded(AttemptId id, const Result<HttpReplyInfo>& outcome) {
    Attempt* found = find(id);
    if (found == nullptr)
        return;
    Attempt attempt = *found;
    attempts_.erase(id);
    if (attempt.generation != generation_ || failure_) {
        schedule();
        return;
    }
    if (attempt.brought > 0 && (outcome || outcome.failure().kind == FailureKind::EndedOnPurpose)) {
        deliveredAt_ = std::max(deliveredAt_, attempt.lastByteAt);
        // A connection that was done before its pace was ever sampled still
        // tells how fast a connection can go.
        const double seconds =
            std::chrono::duration<double>(attempt.lastByteAt - attempt.startedAt).count();
        if (seconds > 0)
            bestPace_ = std::max(bestPace_, static_cast<double>(attempt.brought) / seconds);
    }
    if (outcome) {
        if (!plan_) {
            // A body of unknown length ended here.
            if (streamed_ == 0) {
                failWith(fail(FailureKind::EmptyBody));
            } else if (attempt.endAnnounced) {
                streamEnded_ = true;
            } else if (identity_ && identity_->acceptsRanges && !identity_->validator().isEmpty()) {
                confirmWaiting_ = true; // ask for what comes after
            } else {
                failWith(fail(FailureKind::UnconfirmedEnd, {}, streamed_));
            }
        } else if (attempt.claim && plan_->holds(*attempt.claim)) {
            if (attempt.replyEnd >= 0 && attempt.stream >= attempt.replyEnd)
                plan_->release(*attempt.claim); // the server sends less per reply: ask for the rest
            else
                broke(attempt, fail(FailureKind::CutShort));
        }
    } else {
        const Failure& failure = outcome.failure();
        switch (failure.kind) {
        case FailureKind::EndedOnPurpose:
            if (attempt.confirmed)
                streamEnded_ = true;
            if (plan_ && attempt.claim && plan_->holds(*attempt.claim))
                plan_->release(*attempt.claim);
            break;
        case FailureKind::Cancelled:
            failWith(failure);
            break;
        case FailureKind::BadRange:
        case FailureKind::BodyChanged:
            startOver(failure);
            break;
        default:
            if (isBreak(failure) || (fileOpen_ && isConnectFailure(failure.kind)))
                broke(attempt, failure);
            else
                failWith(failure);
            break;
        }
    }
    sniff();
    schedule();
}

// Lets go of what the attempt was fetching, for another attempt to go on with.
void DownloadSession::let(Attempt& attempt) {
    if (plan_ && attempt.claim && plan_->holds(*attempt.claim))
        plan_->release(*attempt.claim);
    attempt.claim.reset();
    const bool resumable = fileOpen_ && identity_ && !identity_->validator().isEmpty();
    if (attempt.reading) {
        // Another reads on from the first byte, unless ranges serve.
        return;
    }
    if (!resumable) {
        // Nothing ties another reply to the bytes kept: the body starts over.
        restartWhole_ = true;
        head_.clear();
    } else if (!plan_) {
        streamWaiting_ = true;
    }
}

void DownloadSession::broke(Attempt& attempt, Failure failure) {
    const bool refusal = !attempt.probe && attempt.brought == 0 && isRefusal(failure);
    let(attempt);
    const std::optional<std::int64_t> retryAfter =
        failure.kind == FailureKind::HttpStatus ? attempt.retryAfter : std::nullopt;
    // What counts is the stretch the connection carried, over all the
    // requests it served: a server that drops every connection after so many
    // bytes drops a reused one early in its latest request.
    std::int64_t stretch = attempt.newBytes;
    if (const auto carried = carried_.find(attempt.connection); carried != carried_.end()) {
        stretch = std::max(stretch, carried->second);
        carried_.erase(carried);
    }
    if (budget_.inOutage()) {
        if (!attempt.probe)
            return; // the same outage: the part waits for its end
        switch (budget_.broke(true, stretch, retryAfter)) {
        case RetryBudget::Verdict::GiveUp:
            failure.retries = budget_.retries();
            failWith(failure);
            return;
        case RetryBudget::Verdict::Wait:
            actions_.waiting = std::pair{budget_.retries(), budget_.lastWait()};
            return;
        case RetryBudget::Verdict::Now:
            return;
        }
        return;
    }
    if (!refusal && stretch >= RetryBudget::kSteadyAttempt)
        return; // a good stretch before the break: again at once, uncounted
    // Judged once the grace is over: did others bring bytes meanwhile?
    if (suspects_.empty())
        suspectSince_ = now_();
    suspects_.push_back({refusal, retryAfter});
}

void DownloadSession::judgeSuspects() {
    // Bytes after the break from a connection that has not broken since.
    bool flowing = deliveredAt_ > suspectSince_;
    for (const auto& [id, attempt] : attempts_) {
        if (attempt.generation == generation_ && attempt.lastByteAt > suspectSince_ &&
            attempt.brought > 0)
            flowing = true;
    }
    std::optional<std::int64_t> retryAfter;
    bool refused = false;
    for (const Suspect& suspect : suspects_) {
        refused |= suspect.refusal;
        if (suspect.retryAfter)
            retryAfter = std::max(retryAfter.value_or(0), *suspect.retryAfter);
    }
    suspects_.clear();
    if (flowing) {
        // Others bring bytes: a break is asked again at once, a refusal
        // means the server wants fewer connections.
        if (refused)
            connectionCap_ = std::max(1, running());
        return;
    }
    // Nothing flows: an outage, counted once.
    if (budget_.broke(false, 0, retryAfter) == RetryBudget::Verdict::Wait)
        actions_.waiting = std::pair{budget_.retries(), budget_.lastWait()};
}

// After a reply that does not fit: the body once more from its first byte,
// over one connection, with a fresh retry count; a second time fails.
void DownloadSession::forgetBody() {
    plan_.reset();
    head_.clear();
    sniffed_ = false;
    streamed_ = 0;
    streamEnded_ = false;
    streamWaiting_ = false;
    confirmWaiting_ = false;
    restartWhole_ = false;
}

void DownloadSession::startOver(Failure why) {
    if (startedOver_) {
        failWith(std::move(why));
        return;
    }
    startedOver_ = true;
    ++generation_;
    while (!attempts_.empty())
        cancel(attempts_.begin()->second);
    actions_.dropFile = true; // the new body is checked afresh
    fileOpen_ = false;
    identity_.reset();
    forgetBody();
    highWater_ = 0;
    wholeAnswers_ = 0;
    rangesTrusted_ = true;
    suspects_.clear();
    budget_ = RetryBudget(settings_.backoffUnit, now_);
    start(Role::Whole, std::nullopt, false);
}

void DownloadSession::onTime() {
    if (failure_)
        return;
    if (!suspects_.empty() && now_() - suspectSince_ >= grace())
        judgeSuspects();
    for (auto& [id, attempt] : attempts_)
        measure(attempt);
    schedule();
}

void DownloadSession::measure(Attempt& attempt) {
    const Clock::time_point now = now_();
    if (now - attempt.sampleAt < kPaceSample)
        return;
    const double seconds = std::chrono::duration<double>(now - attempt.sampleAt).count();
    const double pace = static_cast<double>(attempt.brought - attempt.sampleBytes) / seconds;
    attempt.bytesPerSecond =
        attempt.bytesPerSecond < 0 ? pace : (attempt.bytesPerSecond + pace) / 2;
    attempt.sampleAt = now;
    attempt.sampleBytes = attempt.brought;
    bestPace_ = std::max(bestPace_, attempt.bytesPerSecond);
}

// Starts what may start now: nothing while a break is judged, during an
// outage only its probe once due, otherwise as many parts as there are free
// connections.
void DownloadSession::schedule() {
    if (failure_ || complete() || !suspects_.empty())
        return;
    if (budget_.inOutage()) {
        if (!probeRunning() && budget_.probeDue())
            startNext(true);
        return;
    }
    while (running() < cap() && startNext(false)) {
    }
}

bool DownloadSession::startNext(bool probe) {
    if (restartWhole_) {
        restartWhole_ = false;
        start(Role::Whole, std::nullopt, probe);
        return true;
    }
    if (!plan_) {
        if (streamWaiting_ || confirmWaiting_) {
            const Role role = streamWaiting_ ? Role::Resume : Role::Confirm;
            streamWaiting_ = confirmWaiting_ = false;
            start(role, std::nullopt, probe);
            return true;
        }
        return false;
    }
    if (!fileOpen_ || (!splitting() && running() > 0))
        return false;
    if (!rangesTrusted_) {
        // One reader from the first byte at a time takes what is missing.
        const bool reading = std::any_of(attempts_.begin(), attempts_.end(), [](const auto& a) {
            return a.second.reading || a.second.role == Role::Whole;
        });
        if (reading || !plan_->anyPending())
            return false;
        const AttemptId id = start(Role::Whole, std::nullopt, probe);
        readFromStart(attempts_.at(id));
        return true;
    }
    if (std::optional<RangePlan::Claim> claim = plan_->nextPending()) {
        start(Role::Part, claim, probe);
        return true;
    }
    if (probe || !splitting())
        return false;
    if (std::optional<RangePlan::Claim> taken = takeOver()) {
        start(Role::Part, taken, false);
        return true;
    }
    if (const std::optional<RangePlan::ClaimId> victim = raceVictim()) {
        if (std::optional<RangePlan::Claim> racer = plan_->race(*victim)) {
            start(Role::Racer, racer, false);
            return true;
        }
    }
    return false;
}

// The shares still coming that could be split or raced, as the end game
// sees them, and their claims.
std::pair<std::vector<RunningShare>, std::vector<RangePlan::ClaimId>>
DownloadSession::runningShares() const {
    const Clock::time_point now = now_();
    std::pair<std::vector<RunningShare>, std::vector<RangePlan::ClaimId>> found;
    for (const auto& [id, attempt] : attempts_) {
        if (!attempt.claim || !plan_->holds(*attempt.claim) || attempt.role == Role::Racer ||
            plan_->partner(*attempt.claim) != 0)
            continue;
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        found.first.push_back({plan_->end(*attempt.claim) - plan_->front(*attempt.claim),
                               attempt.bytesPerSecond,
                               duration_cast<milliseconds>(now - attempt.startedAt),
                               duration_cast<milliseconds>(now - attempt.lastByteAt)});
        found.second.push_back(*attempt.claim);
    }
    return found;
}

// Work stealing: the end of the share that would end last, cut where it and
// a new connection would end together.
std::optional<RangePlan::Claim> DownloadSession::takeOver() {
    const auto [shares, claims] = runningShares();
    // A steal pays once it is worth more than a request's set-up at the best
    // pace: on a distant server that is more than on a near one.
    const Newcomer fresh = newcomer();
    const auto least = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(fresh.bytesPerSecond * fresh.setUpSeconds), kLeastSteal,
        RangePlan::kSmallestSteal);
    const std::optional<SplitPoint> point = shareToSplit(shares, fresh, least);
    if (!point)
        return std::nullopt;
    const RangePlan::ClaimId victim = claims[point->share];
    return plan_->split(victim, plan_->front(victim) + point->keep);
}

std::optional<RangePlan::ClaimId> DownloadSession::raceVictim() const {
    const auto [shares, claims] = runningShares();
    const std::optional<std::size_t> chosen = shareToRace(shares, newcomer());
    return chosen ? std::optional(claims[*chosen]) : std::nullopt;
}

Newcomer DownloadSession::newcomer() const {
    return {bestPace_, setUpSeconds_};
}

std::optional<DownloadSession::Clock::time_point> DownloadSession::nextWake() const {
    if (failure_ || complete())
        return std::nullopt;
    std::optional<Clock::time_point> wake;
    auto soonest = [&wake](Clock::time_point at) { wake = wake ? std::min(*wake, at) : at; };
    if (!suspects_.empty())
        soonest(suspectSince_ + grace());
    else if (budget_.inOutage() && !probeRunning())
        soonest(budget_.probeAt());
    if (plan_ && splitting() && rangesTrusted_ && running() < cap() && running() > 0 &&
        !plan_->anyPending())
        soonest(now_() + kEndGameLook); // a share may turn out to be worth racing
    return wake;
}

std::chrono::milliseconds DownloadSession::grace() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(kGrace);
}

int DownloadSession::running() const {
    return static_cast<int>(attempts_.size());
}

bool DownloadSession::probeRunning() const {
    return std::any_of(attempts_.begin(), attempts_.end(),
                       [](const auto& a) { return a.second.probe; });
}

bool DownloadSession::splitting() const {
    return splitAllowed_ && cap() > 1;
}

bool DownloadSession::complete() const {
    if (failure_ || !fileOpen_ || !sniffed_)
        return false;
    return plan_ ? plan_->done() : streamEnded_;
}

DownloadSession::Actions DownloadSession::takeActions() {
    return std::exchange(actions_, Actions{});
}

std::pair<std::int64_t, std::int64_t> DownloadSession::progress() const {
    return {plan_ ? plan_->fetched() : streamed_, identity_ ? identity_->length : -1};
}

} // namespace zubrik
