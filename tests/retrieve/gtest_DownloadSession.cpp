// The download's rules, from events to actions, on a clock the test moves:
// no socket, no file. Each test feeds the session what its driver would
// (reply heads, body bytes, ends, time) and checks what it asks for.

#include "retrieve/DownloadSession.h"
#include "retrieve/EndGame.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using zubrik::AskedRange;
using zubrik::DownloadSession;
using zubrik::Failure;
using zubrik::FailureKind;
using zubrik::HttpReplyInfo;
using zubrik::kindName;
using zubrik::Result;

namespace {

constexpr std::int64_t M = 1024 * 1024;
using Id = DownloadSession::AttemptId;
using FileStep = DownloadSession::FileStep;

struct Head {
    long status = 200;
    std::int64_t length = -1; // Content-Length
    QByteArray etag = "\"v\"";
    bool ranges = true;
    QByteArray contentRange; // for a 206 or 416
    QByteArray transferEncoding;
};

// A 200 of a body of `length` bytes (-1: not announced).
Head whole(std::int64_t length, QByteArray etag = "\"v\"", bool ranges = true) {
    Head head;
    head.length = length;
    head.etag = std::move(etag);
    head.ranges = ranges;
    return head;
}

Head unsatisfiable(QByteArray contentRange) {
    Head head;
    head.status = 416;
    head.contentRange = std::move(contentRange);
    return head;
}

HttpReplyInfo reply(const Head& head) {
    HttpReplyInfo info;
    info.status = head.status;
    info.contentType = "video/mp4";
    info.contentLength = head.length;
    info.httpVersion = 11;
    auto add = [&info](const char* name, const QByteArray& value) {
        if (!value.isEmpty())
            info.headers.append(std::pair<QByteArray, QByteArray>(name, value));
    };
    add("etag", head.etag);
    add("accept-ranges", head.ranges ? "bytes" : "");
    add("content-range", head.contentRange);
    add("transfer-encoding", head.transferEncoding);
    return info;
}

// A 206 for [from, to) of a body of `total` bytes.
Head part(std::int64_t from, std::int64_t to, std::int64_t total) {
    Head head;
    head.status = 206;
    head.length = to - from;
    head.contentRange = "bytes " + QByteArray::number(from) + '-' + QByteArray::number(to - 1) +
                        '/' + QByteArray::number(total);
    return head;
}

// Video-like bytes: never the start of a page.
QByteArray bytes(std::int64_t size) {
    return QByteArray(static_cast<qsizetype>(size), '\x01');
}

// A session on a clock of the test's, and what it asked for so far.
class Drive {
public:
    explicit Drive(DownloadSession::Settings settings = {1000ms, 2 * M, 8})
        : session(settings, [this] { return now; }) {
        session.begin();
        take();
    }

    DownloadSession::HeadResult head(Id id, const Head& h) {
        auto result = session.onHead(id, reply(h), {static_cast<long>(40000 + id), false});
        take();
        return result;
    }
    DownloadSession::BodyResult body(Id id, std::int64_t size) {
        auto result = session.onBody(id, bytes(size));
        for (const auto& write : result.writes)
            written += static_cast<std::int64_t>(write.size);
        take();
        return result;
    }
    void end(Id id) {
        running.erase(id);
        session.onEnded(id, HttpReplyInfo{});
        take();
    }
    void end(Id id, FailureKind kind, long code = 0) {
        running.erase(id);
        session.onEnded(id, Result<HttpReplyInfo>(zubrik::fail(kind, {}, code)));
        take();
    }
    void pass(std::chrono::milliseconds time) {
        now += time;
        session.onTime();
        take();
    }
    // The first reply of an 8 MiB body over 8 connections, head only.
    void splitEightMiB() { head(1, whole(8 * M)); }

    // Requests started and not yet ended, by id.
    std::map<Id, DownloadSession::Request> running;
    std::vector<DownloadSession::Request> started;
    std::vector<Id> cancelled;
    std::vector<std::pair<int, std::chrono::milliseconds>> waits;
    int fileDrops = 0;
    std::int64_t written = 0;
    DownloadSession::Clock::time_point now{};
    DownloadSession session;

    std::vector<DownloadSession::Request> startedSince(std::size_t count) const {
        return {started.begin() + static_cast<std::ptrdiff_t>(count), started.end()};
    }

private:
    void take() {
        DownloadSession::Actions actions = session.takeActions();
        for (Id id : actions.cancel) {
            cancelled.push_back(id);
            running.erase(id);
        }
        fileDrops += actions.dropFile ? 1 : 0;
        for (const auto& request : actions.start) {
            started.push_back(request);
            running[request.id] = request;
        }
        if (actions.waiting)
            waits.push_back(*actions.waiting);
    }
};

std::string show(const AskedRange& asked) {
    if (!asked.ranged)
        return "whole";
    return std::to_string(asked.from) + "-" + (asked.to < 0 ? "" : std::to_string(asked.to));
}

std::string show(const std::vector<DownloadSession::Request>& requests) {
    std::string text;
    for (const auto& r : requests)
        text +=
            show(r.asked) + (r.validator.isEmpty() ? "" : " " + r.validator.toStdString()) + "; ";
    return text;
}

} // namespace

// Once the first head shows a body of known length from a server that takes
// ranges and names a validator, the file opens for that length and every
// other connection asks for its share at once, tied to the validator.
TEST(DownloadSessionTest, SharesStartOnceTheFirstHeadIsIn) {
    Drive run;
    ASSERT_EQ(show(run.started), "whole; ");
    const auto result = run.head(1, whole(8 * M));
    ASSERT_TRUE(result.go);
    EXPECT_EQ(result.file, (std::vector<FileStep>{{FileStep::Kind::Open, 8 * M}}));
    std::string expected;
    for (std::int64_t share = 1; share < 8; ++share)
        expected += std::to_string(share * M) + "-" + std::to_string((share + 1) * M) + " \"v\"; ";
    EXPECT_EQ(show(run.startedSince(1)), expected);
}

// The first bytes show a web page: the download fails, every request stops,
// and the attempt that brought them ends at once.
TEST(DownloadSessionTest, APageFoundInTheFirstBytesEndsEverything) {
    Drive run;
    run.splitEightMiB();
    const auto result = run.session.onBody(1, "<!DOCTYPE html><html>" + bytes(2000));
    EXPECT_FALSE(result.go);
    ASSERT_TRUE(run.session.failure().has_value());
    EXPECT_STREQ(kindName(run.session.failure()->kind), kindName(FailureKind::RefusedContent));
    EXPECT_EQ(run.session.takeActions().cancel.size(), 8u);
}

// Whether a body is split, by what the first head tells.
TEST(DownloadSessionTest, OneConnectionUnlessRangesTieTheParts) {
    struct Row {
        const char* name;
        Head head;
        std::size_t requests;
    };
    const std::vector<Row> rows = {
        {"no validator", whole(8 * M, ""), 1},
        {"no ranges", whole(8 * M, "\"v\"", false), 1},
        {"a weak ETag ties nothing", whole(8 * M, "W/\"v\""), 1},
        {"below the size that is split", whole(2 * M - 1), 1},
        {"at that size", whole(2 * M), 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Drive run;
        run.head(1, row.head);
        EXPECT_EQ(run.started.size(), row.requests) << show(run.started);
    }
}

// A body with no length ends with its connection, which may have been cut:
// its end is confirmed by asking for what comes after, or the download fails.
TEST(DownloadSessionTest, AnEndNeverAnnouncedIsConfirmed) {
    struct Row {
        const char* name;
        Head head;
        std::optional<Head> afterwards; // the reply to the request for more
        std::int64_t more = 0;          // bytes that reply brings
        bool complete;
        std::optional<FailureKind> failure;
    };
    Head chunked;
    chunked.transferEncoding = "chunked";
    Head untied;
    untied.etag = "";
    Head rangeless;
    rangeless.ranges = false;
    const Head satisfied = unsatisfiable("bytes */1000");
    const Head noRangeInfo = unsatisfiable("");
    const Head otherEnd = unsatisfiable("bytes */5000");
    const std::vector<Row> rows = {
        {"chunked: its last chunk announced the end", chunked, std::nullopt, 0, true, {}},
        {"416 for what comes after", Head{}, satisfied, 0, true, {}},
        {"416 without Content-Range", Head{}, noRangeInfo, 0, true, {}},
        {"416 naming another length: the body starts over", Head{}, otherEnd, 0, false, {}},
        {"more came: the body was cut", Head{}, part(1000, 3000, 3000), 2000, true, {}},
        {"no validator: nothing can confirm it", untied, std::nullopt, 0, false,
         FailureKind::UnconfirmedEnd},
        {"no ranges: nothing can confirm it", rangeless, std::nullopt, 0, false,
         FailureKind::UnconfirmedEnd},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Drive run;
        run.head(1, row.head);
        run.body(1, 1000);
        run.end(1);
        if (row.afterwards) {
            ASSERT_EQ(show(run.startedSince(1)), "1000- \"v\"; ");
            const Id confirm = run.started.back().id;
            const auto result = run.head(confirm, *row.afterwards);
            if (result.go) {
                if (row.more > 0)
                    run.body(confirm, row.more);
                run.end(confirm);
            } else {
                run.end(confirm, result.go.failure().kind);
            }
        }
        EXPECT_EQ(run.session.complete(), row.complete);
        if (row.failure) {
            ASSERT_TRUE(run.session.failure().has_value());
            EXPECT_STREQ(kindName(run.session.failure()->kind), kindName(*row.failure));
        } else if (!row.complete) {
            // The first 416 of another length starts the body over once.
            EXPECT_EQ(run.fileDrops, 1);
        }
        if (row.complete) {
            EXPECT_EQ(run.written, 1000 + row.more);
        }
    }
}

// What each failure of the first request leads to: a break is tried again
// (after the grace, as an outage with its first wait), a failure the server
// will not take back ends the download at once; a connection that cannot be
// made ends it too before anything arrived, and is a break once the body
// began.
TEST(DownloadSessionTest, WhichFailuresAreTriedAgain) {
    struct Row {
        const char* name;
        FailureKind kind;
        long code;
        bool bodyBegan;
        bool triedAgain;
    };
    const std::vector<Row> rows = {
        {"404", FailureKind::HttpStatus, 404, false, false},
        {"410", FailureKind::HttpStatus, 410, false, false},
        {"408", FailureKind::HttpStatus, 408, false, true},
        {"429", FailureKind::HttpStatus, 429, false, true},
        {"500", FailureKind::HttpStatus, 500, false, true},
        {"503", FailureKind::HttpStatus, 503, false, true},
        {"a reset", FailureKind::ReceiveFailed, 0, true, true},
        {"cut short", FailureKind::CutShort, 0, true, true},
        {"a stall", FailureKind::Stalled, 0, true, true},
        {"closed without a reply", FailureKind::NoReply, 0, false, true},
        {"no connection at first", FailureKind::CannotConnect, 0, false, false},
        {"no connection once the body began", FailureKind::CannotConnect, 0, true, true},
        {"no such host", FailureKind::Resolve, 0, false, false},
        {"an untrusted certificate", FailureKind::Certificate, 0, true, false},
        {"a web page", FailureKind::RefusedContent, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Drive run;
        if (row.bodyBegan) {
            run.head(1, whole(M));
            run.body(1, 1000);
        }
        run.end(1, row.kind, row.code);
        run.pass(50ms);
        if (row.triedAgain) {
            EXPECT_FALSE(run.session.failure().has_value());
            EXPECT_EQ(run.waits.size(), 1u);
            run.pass(1000ms);
            EXPECT_EQ(run.started.size(), 2u);
        } else {
            ASSERT_TRUE(run.session.failure().has_value());
            EXPECT_STREQ(kindName(run.session.failure()->kind), kindName(row.kind));
            EXPECT_EQ(run.started.size(), 1u);
        }
    }
}

// A break while other connections bring bytes is asked again as soon as the
// grace shows they do; a break when nothing flows is an outage, counted
// once: one probe after a backoff step, and the rest once it brings bytes.
TEST(DownloadSessionTest, ABreakWhileOthersFlowIsNoOutage) {
    Drive run;
    run.splitEightMiB();
    const std::vector<DownloadSession::Request> parts = run.startedSince(1);
    for (const auto& p : parts)
        run.head(p.id, part(p.asked.from, p.asked.to, 8 * M));
    const Id broken = parts[2].id;
    run.body(broken, 100'000);
    run.end(broken, FailureKind::ReceiveFailed);
    const std::size_t before = run.started.size();
    EXPECT_EQ(run.started.size(), before) << "nothing starts while the break is judged";
    run.pass(10ms);
    run.body(parts[0].id, 64 * 1024); // others still deliver
    run.pass(50ms);
    EXPECT_TRUE(run.waits.empty());
    ASSERT_EQ(run.started.size(), before + 1);
    EXPECT_EQ(show(run.startedSince(before)),
              std::to_string(3 * M + 100'000) + "-" + std::to_string(4 * M) + " \"v\"; ");
}

TEST(DownloadSessionTest, AnOutageIsCountedOnceAndItsProbeBringsTheRestBack) {
    Drive run;
    run.splitEightMiB();
    std::vector<Id> all{1};
    for (const auto& p : run.startedSince(1)) {
        run.head(p.id, part(p.asked.from, p.asked.to, 8 * M));
        all.push_back(p.id);
    }
    run.body(1, 100'000);
    // Every connection breaks at once; nothing flows after.
    for (const Id id : all)
        run.end(id, id % 2 == 0 ? FailureKind::ReceiveFailed : FailureKind::NoReply);
    const std::size_t before = run.started.size();
    run.pass(50ms);
    ASSERT_EQ(run.waits, (std::vector<std::pair<int, std::chrono::milliseconds>>{{1, 1000ms}}));
    EXPECT_EQ(run.started.size(), before);
    run.pass(999ms);
    EXPECT_EQ(run.started.size(), before);
    run.pass(1ms);
    ASSERT_EQ(run.started.size(), before + 1); // the probe, for the part let go of last
    const auto probe = run.started.back();
    EXPECT_EQ(show(probe.asked), std::to_string(7 * M) + "-" + std::to_string(8 * M));
    // The probe fails: the next wait is twice as long.
    run.end(probe.id, FailureKind::HttpStatus, 503);
    EXPECT_EQ(run.waits.back(), (std::pair<int, std::chrono::milliseconds>{2, 2000ms}));
    run.pass(2000ms);
    const auto second = run.started.back();
    run.head(second.id, part(second.asked.from, second.asked.to, 8 * M));
    run.body(second.id, 1000);
    // It brought bytes: every other part goes again at once, on all eight
    // connections (the refusals during the outage lowered nothing).
    EXPECT_EQ(run.running.size(), 8u) << show(run.started);
    EXPECT_EQ(run.waits.size(), 2u);
}

// A refusal while others bring bytes: the server wants fewer connections,
// and the part waits for one of those it keeps.
TEST(DownloadSessionTest, ARefusalWhileOthersFlowLowersTheCap) {
    Drive run;
    run.splitEightMiB();
    const std::vector<DownloadSession::Request> parts = run.startedSince(1);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        run.head(parts[i].id, part(parts[i].asked.from, parts[i].asked.to, 8 * M));
    run.end(parts.back().id, FailureKind::HttpStatus, 503);
    run.pass(10ms);
    run.body(1, 1000);
    run.pass(50ms);
    EXPECT_TRUE(run.waits.empty());
    EXPECT_EQ(run.running.size(), 7u); // the refused part was not asked again
    // A part that ends frees a connection for it.
    run.body(parts[0].id, M);
    run.end(parts[0].id);
    EXPECT_EQ(run.running.size(), 7u);
    EXPECT_EQ(show({run.started.back()}), show({parts.back()}));
}

// Nothing left to hand out, too little left to split, and a share far
// slower than the rest: a free connection races it from where its bytes
// end, the first to finish wins and the other is cancelled.
TEST(DownloadSessionTest, TheEndGameRacesASlowShare) {
    Drive run({1000ms, 2 * M, 2});
    run.head(1, whole(2 * M));
    ASSERT_EQ(run.started.size(), 2u);
    const Id slow = 2;
    const std::int64_t left = 100'000; // under what is worth a steal
    run.head(slow, part(M, 2 * M, 2 * M));
    run.body(slow, M - left);
    // The first share comes quickly and is whole.
    for (int i = 0; i < 4; ++i) {
        run.pass(100ms);
        run.body(1, M / 4);
    }
    run.end(1);
    ASSERT_EQ(run.running.size(), 1u) << show(run.started);
    // A second of nothing more on the slow one: it is raced.
    run.pass(500ms);
    run.pass(500ms);
    ASSERT_EQ(run.started.size(), 3u);
    const auto racer = run.started.back();
    EXPECT_EQ(show(racer.asked), std::to_string(2 * M - left) + "-" + std::to_string(2 * M));
    run.head(racer.id, part(2 * M - left, 2 * M, 2 * M));
    run.body(slow, 500); // the slow one moves a little meanwhile
    run.body(racer.id, left);
    EXPECT_EQ(run.cancelled, std::vector<Id>{slow});
    run.end(racer.id);
    EXPECT_TRUE(run.session.complete());
    EXPECT_EQ(run.written, 2 * M); // no byte written twice
}

// Nothing left to hand out: a free connection takes over the end of the
// share that would end last, cut so that both end together.
TEST(DownloadSessionTest, AFreeConnectionTakesTheEndOfTheSlowestShare) {
    Drive run({1000ms, 2 * M, 2});
    run.head(1, whole(4 * M));
    const Id slow = 2;
    run.head(slow, part(2 * M, 4 * M, 4 * M));
    // A second in: the first share at 2 MiB a second, the other at a tenth.
    const std::int64_t slowStep = M / 40;
    for (int i = 0; i < 8; ++i) {
        run.pass(125ms);
        run.body(1, M / 4);
        run.body(slow, slowStep);
    }
    run.end(1);
    ASSERT_EQ(run.started.size(), 3u) << show(run.started);
    const auto taken = run.started.back();
    // The slow one has 1.8 MiB left at a tenth of the pace: it keeps about a
    // tenth of that (a little more for the newcomer's set-up).
    const std::int64_t front = 2 * M + 8 * slowStep;
    ASSERT_TRUE(taken.asked.ranged);
    EXPECT_EQ(taken.asked.to, 4 * M);
    EXPECT_GT(taken.asked.from, front + (4 * M - front) / 12);
    EXPECT_LT(taken.asked.from, front + (4 * M - front) / 4);
}

TEST(EndGameTest, WhichShareIsRaced) {
    using zubrik::RunningShare;
    using zubrik::shareToRace;
    const double pace = 4.0 * M; // the best a connection went
    const zubrik::Newcomer newcomer{pace, 0.2};
    struct Row {
        const char* name;
        std::vector<RunningShare> shares;
        std::optional<std::size_t> chosen;
    };
    const std::vector<Row> rows = {
        {"nothing running", {}, std::nullopt},
        {"as fast as the best: not worth it", {{2 * M, pace, 3000ms, 0ms}}, std::nullopt},
        {"ten times slower", {{2 * M, pace / 10, 3000ms, 0ms}}, 0},
        {"too young to judge", {{2 * M, pace / 10, 500ms, 0ms}}, std::nullopt},
        {"silent for a second counts as stopped", {{100, -1, 1000ms, 1000ms}}, 0},
        {"a few bytes left at a fair pace", {{1000, pace / 10, 3000ms, 0ms}}, std::nullopt},
        {"the one that would end last",
         {{M, pace / 4, 3000ms, 0ms}, {M, pace / 20, 3000ms, 0ms}, {M, pace, 3000ms, 0ms}},
         1},
        {"a dribble", {{M, 20, 30'000ms, 50ms}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shareToRace(row.shares, newcomer), row.chosen);
    }
}

// Where a free connection takes over the end of a share: of the share that
// would end last, so that it and the newcomer end together.
TEST(EndGameTest, WhereAShareIsSplit) {
    using zubrik::Newcomer;
    using zubrik::RunningShare;
    using zubrik::shareToSplit;
    using zubrik::SplitPoint;
    const double pace = 4.0 * M;
    struct Row {
        const char* name;
        std::vector<RunningShare> shares;
        Newcomer newcomer;
        std::optional<SplitPoint> split;
    };
    const std::vector<Row> rows = {
        {"nothing running", {}, {pace, 0}, std::nullopt},
        {"no pace known: halves", {{4 * M, -1, 0ms, 0ms}}, {0, 0.2}, SplitPoint{0, 2 * M}},
        {"equal paces, no set-up: halves",
         {{4 * M, pace, 2000ms, 0ms}},
         {pace, 0},
         SplitPoint{0, 2 * M}},
        {"a tenth of the pace keeps a tenth and a bit",
         {{11 * M, pace / 10, 2000ms, 0ms}},
         {pace, 0},
         SplitPoint{0, M}},
        {"set-up makes the share keep more",
         {{4 * M, pace, 2000ms, 0ms}},
         {pace, 0.5},
         SplitPoint{0, 3 * M}},
        {"the one that would end last, by time, not bytes",
         {{4 * M, pace, 2000ms, 0ms}, {3 * M, pace / 4, 2000ms, 0ms}},
         {pace, 0},
         SplitPoint{1, 3 * M / 5}},
        {"what would be taken is under the smallest steal",
         {{M + M / 2, pace, 2000ms, 0ms}},
         {pace, 0},
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shareToSplit(row.shares, row.newcomer, M), row.split);
    }
}

// A range request answered with the whole body, the same validator and
// length: what was fetched stays (no restart, the count never goes down),
// and that reply takes only what is still missing. A second such answer
// stops new range requests; nothing loops.
TEST(DownloadSessionTest, AWholeAnswerToARangeKeepsWhatWasFetched) {
    Drive run;
    run.splitEightMiB();
    const std::vector<DownloadSession::Request> parts = run.startedSince(1);
    run.body(1, 1000);
    const Id answered = parts[0].id; // asked for [1 MiB, 2 MiB)
    const auto result = run.head(answered, whole(8 * M));
    ASSERT_TRUE(result.go);
    EXPECT_TRUE(result.file.empty()); // no restart
    EXPECT_EQ(run.session.progress().first, 1000);
    // Bytes the first connection brought already are passed over.
    const std::int64_t before = run.written;
    run.body(answered, 1000);
    EXPECT_EQ(run.written, before);
    EXPECT_TRUE(run.cancelled.empty());
    // A second whole answer: no range request goes out after it.
    const auto second = run.head(parts[1].id, whole(8 * M));
    EXPECT_FALSE(second.go); // one reader from the first byte is enough
    run.end(parts[1].id, second.go.failure().kind);
    const std::size_t started = run.started.size();
    for (std::size_t i = 2; i < parts.size(); ++i)
        run.end(parts[i].id, FailureKind::EndedOnPurpose);
    EXPECT_EQ(run.started.size(), started);
}

// A whole body of another version in answer to a range: the body starts
// over on that reply, and every other attempt stops.
TEST(DownloadSessionTest, AnotherBodyStartsOver) {
    Drive run;
    run.splitEightMiB();
    run.body(1, 1000);
    const auto result = run.head(2, whole(8 * M, "\"w\""));
    ASSERT_TRUE(result.go);
    EXPECT_EQ(result.file, (std::vector<FileStep>{{FileStep::Kind::Restart, 8 * M}}));
    EXPECT_EQ(run.cancelled.size(), 7u);
    EXPECT_EQ(run.session.progress(), std::make_pair(std::int64_t{0}, 8 * M));
}

// After five probes that brought nothing the download gives up, saying how
// often it tried.
TEST(DownloadSessionTest, FiveFailedProbesGiveUp) {
    Drive run({1ms, 2 * M, 8});
    run.end(1, FailureKind::HttpStatus, 503);
    run.pass(50ms); // judged: nothing flows
    for (int probe = 0; probe < 5; ++probe) {
        run.pass(20ms); // past the wait
        ASSERT_EQ(run.started.size(), static_cast<std::size_t>(probe + 2));
        run.end(run.started.back().id, FailureKind::HttpStatus, 503);
    }
    EXPECT_EQ(run.waits.size(), 5u);
    ASSERT_TRUE(run.session.failure().has_value());
    EXPECT_EQ(run.session.failure()->retries, 5);
    EXPECT_EQ(run.started.size(), 6u);
}
