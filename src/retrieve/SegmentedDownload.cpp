#include "SegmentedDownload.h"

#include "platform/net/CurlMultiRun.h"
#include "platform/net/HttpTransfer.h"
#include "retrieve/PageSniff.h"

#include <algorithm>
#include <utility>

namespace zubrik {

namespace {

using namespace std::chrono_literals;

// The agent the download has always announced, and always a fresh copy from
// the server, never one a cache kept.
const QList<QByteArray> kDownloadHeaders = {"User-Agent: VB OpenUrl", "Cache-Control: no-cache",
                                            "Pragma: no-cache"};

constexpr int kMaxRetries = 5;
constexpr int kMaxRetryAfterSeconds = 30;
// No segment is made smaller than this: below it a connection's set-up costs
// more than it brings.
constexpr std::int64_t kSmallestSegment = 1024 * 1024;
// Parts are at most this large; a connection that finished one takes the next
// (over the same connection when the server keeps it open). Servers that pace
// each request (nginx's limit_rate) send a part this size almost at once.
constexpr std::int64_t kLargestPart = 2 * 1024 * 1024;
// An attempt that delivered at least this much before it broke is followed
// by the next at once, uncounted.
constexpr std::int64_t kSteadyAttempt = 1024 * 1024;

struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = -1; // -1: "*"
};

// "bytes <first>-<last>/<total or *>"
std::optional<ContentRange> parseContentRange(const QByteArray& value) {
    if (!value.startsWith("bytes "))
        return std::nullopt;
    const QByteArray bounds = value.mid(6).trimmed();
    const qsizetype dash = bounds.indexOf('-');
    const qsizetype slash = bounds.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return std::nullopt;
    bool ok1 = false, ok2 = false, ok3 = true;
    ContentRange range;
    range.first = bounds.left(dash).toLongLong(&ok1);
    range.last = bounds.mid(dash + 1, slash - dash - 1).toLongLong(&ok2);
    const QByteArray total = bounds.mid(slash + 1);
    if (total != "*")
        range.total = total.toLongLong(&ok3);
    if (!ok1 || !ok2 || !ok3 || range.first < 0 || range.last < range.first)
        return std::nullopt;
    return range;
}

// A break the download recovers from by asking for the rest.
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

// Retry-After in seconds (the date form is not used by the servers that pace).
std::optional<int> retryAfterSeconds(const QByteArray& value) {
    bool ok = false;
    const int seconds = value.trimmed().toInt(&ok);
    if (!ok || seconds < 0)
        return std::nullopt;
    return std::min(seconds, kMaxRetryAfterSeconds);
}

} // namespace

struct SegmentedDownload::Segment {
    std::int64_t start = 0; // the file offset of its first byte
    std::int64_t end = -1;  // one past its last byte; -1: up to the end of the body
    std::int64_t done = 0;  // bytes written from `start` on
    int generation = 0;     // of the body it belongs to
    bool extra = false;     // fetched over a connection the split added
    bool pending = false;   // waits for a free connection
    std::optional<Clock::time_point> retryAt;
    // The running attempt; the transfer goes first, as it points at the sink.
    std::unique_ptr<Sink> sink;
    std::unique_ptr<HttpTransfer> transfer;

    std::int64_t position() const { return start + done; }
    bool complete() const { return end >= 0 && position() >= end; }
};

// Hands one attempt's reply to the download, tagged with what it asked for.
class SegmentedDownload::Sink : public HttpSink {
public:
    Sink(SegmentedDownload& download, Segment& segment, bool ranged)
        : download_(download), segment_(segment), ranged(ranged) {}

    Status reply(const HttpReplyInfo& info) override {
        return download_.onReply(segment_, *this, info);
    }
    Status body(const char* data, std::size_t size) override {
        return download_.onBody(segment_, *this, data, size);
    }

private:
    SegmentedDownload& download_;
    Segment& segment_;

public:
    const bool ranged;        // this attempt asked for a range
    HttpReplyInfo info;       // the head of its reply, once in
    std::int64_t brought = 0; // body bytes it delivered
    bool reachedEnd = false;  // stopped on purpose at its segment's end
};

SegmentedDownload::SegmentedDownload(QString address, QString path,
                                     const Module1::DownloadOptions& options)
    : address_(std::move(address)), path_(std::move(path)), options_(options),
      connectionCap_(std::max(1, options.maxConnections)),
      multi_(std::make_unique<CurlMultiRun>(options.cancel)) {}

SegmentedDownload::~SegmentedDownload() = default;

Result<QString> SegmentedDownload::run() {
    if (address_.isEmpty())
        return fail(FailureKind::BadAddress);
    segments_.push_back(std::make_unique<Segment>());
    start(*segments_.front());
    for (;;) {
        std::vector<EndedTransfer> ended = multi_->step(untilNextRetry());
        if (options_.cancel.stop_requested())
            return fail(FailureKind::Cancelled);
        for (EndedTransfer& end : ended) {
            const auto at = std::find_if(segments_.begin(), segments_.end(), [&](const auto& s) {
                return s->transfer.get() == end.transfer;
            });
            if (at == segments_.end())
                continue;
            Segment& segment = **at;
            const std::unique_ptr<Sink> sink = std::move(segment.sink);
            const std::unique_ptr<HttpTransfer> transfer = std::move(segment.transfer);
            if (segment.generation != generation_)
                continue; // the body started over without it; purged below
            if (std::optional<Failure> failed = settle(segment, *sink, std::move(end.outcome))) {
                if (failed->retries == 0)
                    failed->retries = retries_;
                return *failed;
            }
        }
        purgeStale();
        if (complete())
            break;
        startDue();
        split();
    }
    if (!file_) {
        if (Status opened = openFile(*segments_.front()); !opened)
            return opened.failure();
    }
    return file_->commit();
}

void SegmentedDownload::start(Segment& segment) {
    segment.retryAt.reset();
    segment.pending = false;
    const std::int64_t from = segment.position();
    const bool ranged = from > 0 || segment.end >= 0;
    HttpRequest request;
    request.url = address_;
    request.headers = kDownloadHeaders;
    if (ranged) {
        QByteArray range = "Range: bytes=" + QByteArray::number(from) + '-';
        if (segment.end >= 0)
            range += QByteArray::number(segment.end - 1);
        request.headers.append(range);
        if (!validator_.isEmpty())
            request.headers.append("If-Range: " + validator_);
    }
    segment.generation = generation_;
    segment.sink = std::make_unique<Sink>(*this, segment, ranged);
    segment.transfer = std::make_unique<HttpTransfer>(request, options_, *segment.sink);
    multi_->add(*segment.transfer);
}

void SegmentedDownload::noteReply(const HttpReplyInfo& info) {
    total_ = info.contentLength;
    validator_ = info.header("etag");
    if (validator_.isEmpty())
        validator_ = info.header("last-modified");
    rangesAccepted_ = info.header("accept-ranges").toLower().contains("bytes");
}

Status SegmentedDownload::onReply(Segment& segment, Sink& sink, const HttpReplyInfo& info) {
    if (segment.generation != generation_)
        return fail(FailureKind::Cancelled); // stops a connection of an abandoned body
    sink.info = info;
    if (info.status < 200 || info.status > 299)
        return fail(FailureKind::HttpStatus, {}, info.status);
    if (isPageContentType(info.contentType))
        return fail(FailureKind::RefusedContent, QString::fromLatin1(info.contentType));
    if (!sink.ranged) { // the body from its first byte
        noteReply(info);
        if (file_ && total_ >= 0)
            return file_->reserve(total_);
        return success();
    }
    if (info.status != 206)
        return takeWholeBody(segment, info);
    const std::optional<ContentRange> range = parseContentRange(info.header("content-range"));
    const bool fits = range && range->first == segment.position() &&
                      (total_ < 0 || range->total < 0 || range->total == total_);
    if (!fits)
        return fail(FailureKind::BadRange, QString::fromLatin1(info.header("content-range")));
    if (total_ < 0)
        total_ = range->total;
    return success();
}

// A server that answers a range request with the whole body gets this one
// connection for all of it: the file starts over, the other segments stop.
Status SegmentedDownload::takeWholeBody(Segment& segment, const HttpReplyInfo& info) {
    segment.generation = ++generation_;
    segment.start = 0;
    segment.end = -1;
    segment.done = 0;
    segment.extra = false;
    received_ = 0;
    noteReply(info);
    rangesAccepted_ = false;
    if (Status emptied = file_->truncate(); !emptied)
        return emptied;
    return total_ >= 0 ? file_->reserve(total_) : success();
}

Status SegmentedDownload::openFile(Segment& first) {
    if (looksLikePageStart(head_))
        return fail(FailureKind::RefusedContent);
    Result<PartFile> created = PartFile::createFor(path_);
    if (!created)
        return created.failure();
    file_.emplace(std::move(created).value());
    multi_->returnSoon(); // the body may now be split
    if (total_ >= 0) {
        if (Status reserved = file_->reserve(total_); !reserved)
            return reserved;
    }
    Status written = file_->write(0, head_.constData(), static_cast<std::size_t>(head_.size()));
    first.done = head_.size();
    head_ = QByteArray();
    return written;
}

Status SegmentedDownload::onBody(Segment& segment, Sink& sink, const char* data, std::size_t size) {
    if (segment.generation != generation_)
        return fail(FailureKind::Cancelled); // stops a connection of an abandoned body
    auto report = [this](std::int64_t bytes) {
        received_ += bytes;
        if (options_.progress)
            options_.progress(received_, total_);
    };
    if (!file_) { // only the first connection, from the body's first byte
        head_.append(data, static_cast<qsizetype>(size));
        sink.brought += static_cast<std::int64_t>(size);
        report(static_cast<std::int64_t>(size));
        return head_.size() < kPageSniffLength ? success() : openFile(segment);
    }
    std::int64_t bytes = static_cast<std::int64_t>(size);
    if (segment.end >= 0)
        bytes = std::min(bytes, segment.end - segment.position());
    if (Status written = file_->write(segment.position(), data, static_cast<std::size_t>(bytes));
        !written)
        return written;
    segment.done += bytes;
    sink.brought += bytes;
    report(bytes);
    if (segment.complete()) {
        sink.reachedEnd = true;
        return fail(FailureKind::Cancelled); // ends this connection: its part is whole
    }
    return success();
}

// What follows the end of one attempt; a failure ends the whole download.
std::optional<Failure> SegmentedDownload::settle(Segment& segment, Sink& sink,
                                                 Result<HttpReplyInfo> outcome) {
    if (segment.complete() || sink.reachedEnd)
        return std::nullopt;
    if (outcome) {
        if (!file_) { // a body shorter than the sniffed start
            if (Status opened = openFile(segment); !opened)
                return opened.failure();
        }
        if (segment.end < 0 && (total_ < 0 || segment.position() >= total_)) {
            segment.end = segment.position(); // the body ended here
            return std::nullopt;
        }
        // The reply ended before the part asked for.
        return retryLater(segment, sink, fail(FailureKind::CutShort));
    }
    Failure failure = outcome.failure();
    if (failure.kind == FailureKind::Cancelled)
        return failure;
    if (failure.kind == FailureKind::BadRange ||
        (failure.kind == FailureKind::HttpStatus && failure.code == 416)) {
        if (startedOver_)
            return fail(FailureKind::BadRange, failure.detail, failure.code);
        startedOver_ = true;
        if (Status restarted = startOver(segment); !restarted)
            return restarted.failure();
        return std::nullopt;
    }
    if (segment.extra && segment.done == 0 && isRefusal(failure) && running() > 0) {
        // The server wants fewer connections: the part waits for a free one,
        // or is taken on by the connection reading up to it. (Refused with no
        // other connection left, it is retried as usual.)
        segment.pending = true;
        connectionCap_ = std::max(1, running());
        joinOpenConnection(segment);
        return std::nullopt;
    }
    const bool resuming = received_ > 0;
    if (!isBreak(failure) && !(resuming && isConnectFailure(failure.kind)))
        return failure;
    return retryLater(segment, sink, std::move(failure));
}

std::optional<Failure> SegmentedDownload::retryLater(Segment& segment, const Sink& sink,
                                                     Failure failure) {
    if (received_ > mostReceived_) { // the attempts brought bytes: the count starts afresh
        mostReceived_ = received_;
        retries_ = 0;
        if (sink.brought >= kSteadyAttempt && file_) {
            // A connection that carried a good stretch before it broke (a
            // server that drops every connection after so many bytes, say):
            // asking for the rest at once costs the server no more than the
            // first request did.
            segment.retryAt = Clock::now();
            return std::nullopt;
        }
    }
    if (++retries_ > kMaxRetries) {
        failure.retries = kMaxRetries;
        return failure;
    }
    auto wait = options_.backoffUnit * (1 << (retries_ - 1));
    if (failure.kind == FailureKind::HttpStatus) {
        if (const std::optional<int> asked = retryAfterSeconds(sink.info.header("retry-after")))
            wait = options_.backoffUnit * *asked;
    }
    if (!file_) { // nothing kept yet: the next attempt starts from the first byte
        received_ -= static_cast<std::int64_t>(head_.size());
        head_.clear();
    }
    if (options_.retryWait)
        options_.retryWait(retries_, wait);
    segment.retryAt = Clock::now() + wait;
    return std::nullopt;
}

// After a 416 or a range that does not fit: the body once more from its
// first byte, over one connection.
Status SegmentedDownload::startOver(Segment& segment) {
    ++generation_;
    segment.start = 0;
    segment.end = -1;
    segment.done = 0;
    segment.extra = false;
    received_ = 0;
    mostReceived_ = 0;
    splitDone_ = false;
    validator_.clear();
    head_.clear();
    file_.reset(); // removes the temporary file; the new body is sniffed again
    // The other segments are dropped by purgeStale(); start() gives this one
    // the new generation.
    start(segment);
    return success();
}

void SegmentedDownload::purgeStale() {
    std::erase_if(segments_, [this](const std::unique_ptr<Segment>& segment) {
        if (segment->generation == generation_)
            return false;
        if (segment->transfer)
            multi_->drop(*segment->transfer);
        return true;
    });
}

// A waiting part that starts where the first connection's part ends goes to
// that connection, whose request asked for the whole rest of the body.
void SegmentedDownload::joinOpenConnection(Segment& waiting) {
    for (auto& open : segments_) {
        if (open->transfer && !open->sink->ranged && open->end == waiting.start) {
            open->end = waiting.end;
            waiting.start = waiting.end; // nothing left of it
            waiting.pending = false;
            return;
        }
    }
}

void SegmentedDownload::startDue() {
    for (auto& segment : segments_) {
        if (segment->pending)
            joinOpenConnection(*segment);
    }
    const auto now = Clock::now();
    for (auto& segment : segments_) {
        if (!segment->transfer && segment->retryAt && *segment->retryAt <= now)
            start(*segment);
    }
    for (auto& segment : segments_) {
        if (segment->pending && running() < connectionCap_)
            start(*segment);
    }
}

// Once the first reply shows a large body and a server that takes ranges,
// the rest of the first connection's part goes to several connections.
void SegmentedDownload::split() {
    if (splitDone_ || !file_ || !rangesAccepted_ || total_ < options_.segmentedFrom ||
        segments_.size() != 1)
        return;
    Segment& first = *segments_.front();
    if (!first.transfer || first.end >= 0)
        return;
    const std::int64_t rest = total_ - first.position();
    const std::int64_t connections =
        std::min<std::int64_t>(options_.maxConnections, rest / kSmallestSegment);
    if (connections < 2)
        return;
    splitDone_ = true;
    const std::int64_t size = std::min((rest + connections - 1) / connections, kLargestPart);
    std::int64_t from = first.position() + size;
    first.end = from;
    for (int i = 1; from < total_; ++i) {
        auto segment = std::make_unique<Segment>();
        segment->start = from;
        segment->end = std::min(from + size, total_);
        segment->extra = true;
        from = segment->end;
        if (i < connections)
            start(*segment);
        else
            segment->pending = true; // taken by the next free connection
        segments_.push_back(std::move(segment));
    }
}

bool SegmentedDownload::complete() const {
    return std::all_of(segments_.begin(), segments_.end(),
                       [](const auto& segment) { return segment->complete(); });
}

int SegmentedDownload::running() const {
    return static_cast<int>(
        std::count_if(segments_.begin(), segments_.end(),
                      [](const auto& segment) { return segment->transfer != nullptr; }));
}

std::chrono::milliseconds SegmentedDownload::untilNextRetry() const {
    auto wait = std::chrono::milliseconds(std::chrono::hours(1));
    const auto now = Clock::now();
    for (const auto& segment : segments_) {
        if (!segment->transfer && segment->retryAt)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      *segment->retryAt - now));
    }
    return std::max(wait, std::chrono::milliseconds(0));
}

} // namespace zubrik
