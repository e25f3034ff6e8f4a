#pragma once

#include "platform/Result.h"
#include "platform/net/HttpMessage.h"
#include "retrieve/EndGame.h"
#include "retrieve/RangePlan.h"
#include "retrieve/ReplyCheck.h"
#include "retrieve/RetryBudget.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zubrik {

// The rules of one download, with no I/O: which requests go out with which
// range and validator, what each reply and each byte means, when a break is
// taken up again, when the body is whole. Its driver owns the connections
// and the file; it tells the session what happened (a reply head, body
// bytes, an attempt's end, time passing) and does what the session says
// (start or cancel a request, open, restart or drop the file, write bytes at
// an offset, commit, fail). The clock is injected.
//
// The rules, in short:
// - The first request asks for the whole body. Once its head shows a body of
//   known length from a server that takes ranges and names a validator, the
//   file is opened and further connections each ask for a share (RangePlan),
//   without waiting for the first bytes; the first bytes are still checked
//   to be no web page. A free connection takes over half of the largest
//   share still coming; once nothing can be split it races the share that
//   would end last, down to its last bytes, and the first to finish wins.
// - A break while other connections bring bytes is taken up again at once. A
//   break when nothing flows is an outage: one probe on the backoff schedule
//   (RetryBudget), and the rest once it brings bytes. A refusal while others
//   flow means the server wants fewer connections: the cap comes down; a
//   refusal while nothing flows belongs to the outage, and the cap is back
//   up once the server answers again.
// - A body whose end was never announced (no length, no chunked ending, not
//   HTTP/2) is confirmed with a range request for the rest, or fails.
// - A range request answered with the whole body, the same validator and
//   length, keeps what was fetched: that reply reads the body from its first
//   byte and takes what is still missing. A second such answer stops new
//   range requests; the download never starts over for it.
// - A reply of another body, or a range reply that does not fit, starts the
//   body over once, on one connection; a second time fails.
class DownloadSession {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using AttemptId = int;

    struct Settings {
        std::chrono::milliseconds backoffUnit{1000};
        std::int64_t segmentedFrom = 2 * 1024 * 1024;
        int maxConnections = 8;
    };

    // A request to send: the body from `asked.from` (with a Range header when
    // `asked.ranged`), tied by If-Range to `validator` when not empty.
    struct Request {
        AttemptId id = 0;
        AskedRange asked;
        QByteArray validator;
        bool operator==(const Request&) const = default;
    };

    // What the driver does to the file once a reply head is in, in order.
    struct FileStep {
        enum class Kind {
            Open,         // make the file, for a body of `length` (-1: unknown)
            ExpectLength, // the body's length became known
            Restart,      // drop what was written: the body starts over
        };
        Kind kind = Kind::Open;
        std::int64_t length = -1;
        bool operator==(const FileStep&) const = default;
    };

    // Bytes of a body piece to write at a file offset: `size` bytes from
    // `skip` into the piece the driver was given.
    struct Write {
        std::int64_t offset = 0;
        std::size_t skip = 0;
        std::size_t size = 0;
        bool operator==(const Write&) const = default;
    };

    // The requests to start and cancel, and whether a retry now waits, after
    // the events so far; taken by the driver between its steps.
    struct Actions {
        std::vector<AttemptId> cancel;
        bool dropFile = false; // before the requests start: the body starts over
        std::vector<Request> start;
        // A new wait before the outage's next try: its number and length.
        std::optional<std::pair<int, std::chrono::milliseconds>> waiting;
        bool empty() const { return cancel.empty() && !dropFile && start.empty() && !waiting; }
    };

    // The head's verdict for its attempt: go on (and do `file` first), or
    // end the attempt with `stop`.
    struct HeadResult {
        Status go = success();
        std::vector<FileStep> file;
    };

    // What to do with body bytes: write these, then go on or end the attempt.
    struct BodyResult {
        Status go = success();
        std::vector<Write> writes;
    };

    // Which connection a reply came on: its local port, and whether the
    // request was sent on a connection kept from an earlier one.
    struct Connection {
        long localPort = 0;
        bool reused = false;
    };

    explicit DownloadSession(Settings settings, Now now = &Clock::now);

    // The first request.
    void begin();

    HeadResult onHead(AttemptId id, const HttpReplyInfo& info, Connection connection);
    BodyResult onBody(AttemptId id, QByteArrayView bytes);
    // The attempt ended: whole (its reply's last byte is in) or with a failure.
    void onEnded(AttemptId id, const Result<HttpReplyInfo>& outcome);
    // A file step or a write failed: the download fails with it.
    void onFileFailure(const Failure& failure);
    // Time passed: breaks judged, probes due, slow shares raced.
    void onTime();
    // How many connections the download may use now: its share of what the
    // engine allows its host (at most the settings' own number; 0: start
    // nothing new).
    void setAllowance(int connections);
    // How many connections it could keep busy now: all it may have while
    // work is left to hand out (or before its length is known), one more
    // than it has in its end game, none once it ended.
    int wanted() const;

    Actions takeActions();
    // Whether actions wait (the driver's step should return soon).
    bool hasActions() const { return !actions_.empty(); }
    // When onTime() has something to do next, if anything.
    std::optional<Clock::time_point> nextWake() const;

    bool complete() const; // every byte is in and checked: commit the file
    const std::optional<Failure>& failure() const { return failure_; }
    bool fileOpen() const { return fileOpen_; }

    // The bytes of the body received so far and its length (-1 unknown).
    std::pair<std::int64_t, std::int64_t> progress() const;

private:
    enum class Role {
        Whole,   // asked for the body without a range
        Part,    // asked for a claim's range
        Racer,   // asked for the rest of a claim another connection fetches
        Resume,  // asked for the rest of a body of unknown length
        Confirm, // asked for what comes after a body of unknown length
    };
    struct Attempt {
        AttemptId id = 0;
        int generation = 0;
        Role role = Role::Whole;
        AskedRange asked;
        bool probe = false; // the one try of an outage
        std::optional<RangePlan::ClaimId> claim;
        bool headIn = false;
        bool reading = false;       // reads the body from its first byte, taking what is missing
        bool confirmed = false;     // a Confirm attempt found the end
        bool endAnnounced = false;  // its reply says where the body ends
        std::int64_t stream = 0;    // the body offset of its next byte, once its head is in
        std::int64_t replyEnd = -1; // one past the last byte its reply brings, when known
        std::int64_t brought = 0;   // body bytes it delivered
        std::int64_t newBytes = 0;  // of them, bytes no attempt had brought before
        long connection = 0;
        std::optional<std::int64_t> retryAfter;
        Clock::time_point startedAt{};
        Clock::time_point lastByteAt{};
        // Its pace over the last stretch, for the end game.
        Clock::time_point sampleAt{};
        std::int64_t sampleBytes = 0;
        double bytesPerSecond = -1; // -1: not measured yet
    };
    // A break being judged: did others bring bytes after it?
    struct Suspect {
        bool refusal = false;
        std::optional<std::int64_t> retryAfter;
    };

    Attempt* find(AttemptId id);
    AttemptId start(Role role, std::optional<RangePlan::Claim> claim, bool probe);
    void cancel(Attempt& attempt);
    void failWith(Failure failure);

    HeadResult beginBody(Attempt& attempt, const BodyIdentity& identity);
    HeadResult keepBody(Attempt& attempt, const BodyIdentity& identity);
    void readFromStart(Attempt& attempt);
    Status takeNext(Attempt& attempt);
    void keepHead(std::int64_t offset, QByteArrayView bytes);
    void counted(Attempt& attempt);
    void sniff();
    void settleWhole(Attempt& attempt);
    void broke(Attempt& attempt, Failure failure);
    void let(Attempt& attempt);
    void startOver(Failure why);
    // What was known of the body begun: its plan, first bytes and stream.
    void forgetBody();
    void judgeSuspects();
    void schedule();
    bool startNext(bool probe);
    std::pair<std::vector<RunningShare>, std::vector<RangePlan::ClaimId>> runningShares() const;
    std::optional<RangePlan::Claim> takeOver();
    std::optional<RangePlan::ClaimId> raceVictim() const;
    Newcomer newcomer() const;
    void measure(Attempt& attempt);
    int running() const;
    int cap() const;
    bool probeRunning() const;
    bool splitting() const;
    std::chrono::milliseconds grace() const;

    Settings settings_;
    Now now_;
    RetryBudget budget_;
    std::map<AttemptId, Attempt> attempts_;
    AttemptId nextId_ = 1;
    int generation_ = 0;
    Actions actions_;
    std::optional<Failure> failure_;

    std::optional<BodyIdentity> identity_; // of the body begun, once its head is in
    std::optional<RangePlan> plan_;        // once the body's length is known
    bool fileOpen_ = false;
    QByteArray head_; // the body's first bytes, until they are checked
    bool sniffed_ = false;
    std::int64_t streamed_ = 0; // bytes of a body of unknown length, in order
    bool streamEnded_ = false;  // such a body's end is known
    bool streamWaiting_ = false;
    bool confirmWaiting_ = false;
    bool restartWhole_ = false; // the body is to be asked for again from its first byte
    bool splitAllowed_ = false;
    bool startedOver_ = false;
    int wholeAnswers_ = 0;      // range requests answered with the whole same body
    bool rangesTrusted_ = true; // false after a second such answer
    std::int64_t highWater_ = 0;
    std::map<long, std::int64_t> carried_; // new bytes each open connection brought
    int connectionCap_;
    int allowance_;
    double bestPace_ = 0;       // the fastest a connection of this download went, bytes a second
    double setUpSeconds_ = 0.2; // how long a request takes to its first byte
    bool setUpMeasured_ = false;
    std::vector<Suspect> suspects_;
    Clock::time_point suspectSince_{};
    Clock::time_point deliveredAt_{}; // the last byte of an attempt that ended well
};

} // namespace zubrik
