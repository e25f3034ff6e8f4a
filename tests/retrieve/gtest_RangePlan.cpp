#include "retrieve/RangePlan.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using zubrik::ByteRange;
using zubrik::RangePlan;

namespace {

constexpr std::int64_t M = 1024 * 1024;

// One thing that happens to a plan. `claim` counts the claims handed out in
// this row from 1, in order.
struct Event {
    enum class Kind { Next, ClaimFrom, Advance, Complete, Release };
    Kind kind;
    int claim = 0;          // Advance, Complete, Release
    std::int64_t value = 0; // Advance: bytes; ClaimFrom: the start
    // Next and ClaimFrom: the range handed out; none when nothing is.
    std::optional<ByteRange> expect = std::nullopt;
};

Event next(std::optional<ByteRange> expect) {
    return {Event::Kind::Next, 0, 0, expect};
}
Event claimFrom(std::int64_t start, std::optional<ByteRange> expect) {
    return {Event::Kind::ClaimFrom, 0, start, expect};
}
Event advance(int claim, std::int64_t bytes) {
    return {Event::Kind::Advance, claim, bytes};
}
Event complete(int claim) {
    return {Event::Kind::Complete, claim};
}
Event release(int claim) {
    return {Event::Kind::Release, claim};
}

std::string show(std::optional<ByteRange> range) {
    if (!range)
        return "none";
    return "[" + std::to_string(range->start) + ", " + std::to_string(range->end) + ")";
}

struct Row {
    const char* name;
    std::int64_t length;
    std::int64_t largestClaim;
    std::vector<Event> events;
    // Where each claim ends once the events are through ({} for one let go).
    std::vector<std::optional<std::int64_t>> endsAfter;
    bool done = false;
};

} // namespace

// From (length, largest claim, events) to the claims handed out. After every
// event the plan covers the body exactly once: no gap, no overlap.
TEST(RangePlanTest, Claims) {
    const std::int64_t L = 4 * M + 123;
    const std::vector<Row> rows = {
        {"pending ranges in pieces of nearly equal size, none above the largest",
         10 * M,
         2 * M,
         {claimFrom(0, ByteRange{0, 2 * M}), next(ByteRange{2 * M, 4 * M}),
          next(ByteRange{4 * M, 6 * M}), next(ByteRange{6 * M, 8 * M}),
          next(ByteRange{8 * M, 10 * M}), next(ByteRange{M, 2 * M})},
         {M, 4 * M, 6 * M, 8 * M, 10 * M, 2 * M}},
        {"no remainder of a few bytes: three pieces of a third",
         L,
         2 * M,
         {claimFrom(0, ByteRange{0, (L + 2) / 3}),
          next(ByteRange{(L + 2) / 3, (L + 2) / 3 + (L - (L + 2) / 3 + 1) / 2}),
          next(ByteRange{(L + 2) / 3 + (L - (L + 2) / 3 + 1) / 2, L}), next(std::nullopt)},
         {(L + 2) / 3, (L + 2) / 3 + (L - (L + 2) / 3 + 1) / 2, L}},
        {"nothing pending: the second half of the largest claim is stolen",
         8 * M,
         8 * M,
         {claimFrom(0, ByteRange{0, 8 * M}), next(ByteRange{4 * M, 8 * M}), advance(1, M),
          next(ByteRange{6 * M, 8 * M}), next(ByteRange{M + (3 * M) / 2, 4 * M})},
         {M + (3 * M) / 2, 6 * M, 8 * M, 4 * M}},
        {"a steal never leaves a half under 1 MiB",
         3 * M,
         3 * M,
         {claimFrom(0, ByteRange{0, 3 * M}), advance(1, M + 1), next(std::nullopt)},
         {3 * M}},
        {"a broken claim's rest is pending first in line",
         6 * M,
         2 * M,
         {claimFrom(0, ByteRange{0, 2 * M}), next(ByteRange{2 * M, 4 * M}), advance(2, 1000),
          release(2), next(ByteRange{2 * M + 1000, 4 * M}), next(ByteRange{4 * M, 6 * M})},
         {2 * M, std::nullopt, 4 * M, 6 * M}},
        // A connection added for a part is refused before the first
        // connection's part ends: the part is pending, and the first
        // connection, whose request asked for the whole body, goes on with it.
        {"a refused part handed back early is taken on where the first part ends",
         6 * M,
         2 * M,
         {claimFrom(0, ByteRange{0, 2 * M}), next(ByteRange{2 * M, 4 * M}),
          next(ByteRange{4 * M, 6 * M}), release(3), release(2), advance(1, 2 * M), complete(1),
          claimFrom(2 * M, ByteRange{2 * M, 4 * M}), advance(4, 2 * M), complete(4),
          claimFrom(4 * M, ByteRange{4 * M, 6 * M}), advance(5, 2 * M), complete(5)},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         true},
        {"a range that someone holds cannot be claimed from its start",
         4 * M,
         2 * M,
         {claimFrom(0, ByteRange{0, 2 * M}), next(ByteRange{2 * M, 4 * M}),
          claimFrom(2 * M, std::nullopt), claimFrom(3 * M, std::nullopt)},
         {2 * M, 4 * M}},
        {"whole claims complete; the body is done once every byte is in",
         3 * M,
         2 * M,
         {claimFrom(0, ByteRange{0, (3 * M + 1) / 2}), next(ByteRange{(3 * M + 1) / 2, 3 * M}),
          advance(2, 3 * M), advance(1, 3 * M), complete(1), complete(2), next(std::nullopt)},
         {std::nullopt, std::nullopt},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RangePlan plan(row.length, row.largestClaim);
        std::vector<RangePlan::ClaimId> ids;
        for (std::size_t i = 0; i < row.events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            const Event& e = row.events[i];
            std::optional<RangePlan::Claim> got;
            switch (e.kind) {
            case Event::Kind::Next:
            case Event::Kind::ClaimFrom:
                got = e.kind == Event::Kind::Next ? plan.next() : plan.claimFrom(e.value);
                EXPECT_EQ(show(got ? std::optional(got->range) : std::nullopt), show(e.expect));
                if (got)
                    ids.push_back(got->id);
                break;
            case Event::Kind::Advance:
                plan.advance(ids.at(e.claim - 1), e.value);
                break;
            case Event::Kind::Complete:
                ASSERT_TRUE(plan.whole(ids.at(e.claim - 1)));
                plan.complete(ids.at(e.claim - 1));
                break;
            case Event::Kind::Release:
                plan.release(ids.at(e.claim - 1));
                break;
            }
            ASSERT_TRUE(plan.consistent());
        }
        ASSERT_EQ(ids.size(), row.endsAfter.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE("claim " + std::to_string(i + 1));
            EXPECT_EQ(plan.holds(ids[i]), row.endsAfter[i].has_value());
            if (row.endsAfter[i]) {
                EXPECT_EQ(plan.end(ids[i]), *row.endsAfter[i]);
            }
        }
        EXPECT_EQ(plan.done(), row.done);
    }
}

// Connections that take work, write some of it, break and finish in random
// order, over bodies of every small length: every byte is written exactly
// once, nothing stays unscheduled, and the plan ends done.
TEST(RangePlanTest, EveryByteExactlyOnce) {
    std::mt19937 random(20261212);
    for (std::int64_t length = 1; length <= 64; ++length) {
        for (const int connections : {1, 2, 3, 8}) {
            SCOPED_TRACE("length " + std::to_string(length) + ", connections " +
                         std::to_string(connections));
            RangePlan plan(length, 7, 2);
            std::vector<int> writes(static_cast<std::size_t>(length), 0);
            std::vector<RangePlan::ClaimId> held;
            for (int step = 0; step < 10'000 && !plan.done(); ++step) {
                while (static_cast<int>(held.size()) < connections) {
                    std::optional<RangePlan::Claim> claim = plan.next();
                    // Nothing to hand out or split: a free connection races one.
                    if (!claim && !held.empty())
                        claim = plan.race(held[random() % held.size()]);
                    if (!claim)
                        break;
                    held.push_back(claim->id);
                }
                ASSERT_FALSE(held.empty()) << "work left that nobody can take";
                const std::size_t which = random() % held.size();
                const RangePlan::ClaimId id = held[which];
                switch (random() % 4) {
                case 0:
                case 1: { // brings a few bytes: only those past the front are written
                    const std::int64_t at = plan.position(id);
                    const std::int64_t bytes = std::min<std::int64_t>(
                        1 + static_cast<std::int64_t>(random() % 5), plan.end(id) - at);
                    for (std::int64_t b = std::max(at, plan.front(id)); b < at + bytes; ++b)
                        ++writes[static_cast<std::size_t>(b)];
                    plan.advance(id, bytes);
                    break;
                }
                case 2: // breaks
                    plan.release(id);
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
                    break;
                default: // ends, whole or not (a race partner's claim ends with it)
                    if (plan.whole(id))
                        plan.complete(id);
                    else
                        plan.release(id);
                    std::erase_if(held, [&](RangePlan::ClaimId h) { return !plan.holds(h); });
                    break;
                }
                ASSERT_TRUE(plan.consistent());
            }
            EXPECT_TRUE(plan.done());
            EXPECT_EQ(plan.fetched(), length);
            for (std::size_t b = 0; b < writes.size(); ++b)
                ASSERT_EQ(writes[b], 1) << "byte " << b;
        }
    }
}

// A race: a second claim on the rest of a first, from its front. Each
// connection has its position; the front is shared, and what lies behind it
// is not new. Whichever connection lets go, the other goes on alone; the
// first to be whole ends both.
TEST(RangePlanTest, ARaceSharesItsFront) {
    RangePlan plan(4 * M, 4 * M);
    const RangePlan::ClaimId slow = plan.claimFrom(0)->id;
    EXPECT_EQ(plan.advance(slow, M), M);
    const std::optional<RangePlan::Claim> racer = plan.race(slow);
    ASSERT_TRUE(racer);
    EXPECT_EQ(racer->range, (ByteRange{M, 4 * M}));
    EXPECT_FALSE(plan.race(slow)) << "one race at a time";
    EXPECT_FALSE(plan.next()) << "no steal from a race";
    EXPECT_EQ(plan.advance(racer->id, 2 * M), 2 * M);
    EXPECT_EQ(plan.advance(slow, M / 2), 0) << "behind the front: nothing new";
    EXPECT_EQ(plan.position(slow), M + M / 2);
    EXPECT_EQ(plan.front(slow), 3 * M);
    EXPECT_TRUE(plan.consistent());
    // The racer breaks: the slow one goes on from its own position, and the
    // rest is not pending again.
    plan.release(racer->id);
    EXPECT_EQ(plan.partner(slow), 0);
    EXPECT_FALSE(plan.anyPending());
    EXPECT_EQ(plan.advance(slow, 2 * M), M / 2); // 1.5 MiB behind the front, 0.5 past it
    EXPECT_EQ(plan.advance(slow, M / 2), M / 2);
    EXPECT_TRUE(plan.whole(slow));
    // Raced again near the end, and whole through the racer: both end.
    RangePlan other(4 * M, 4 * M);
    const RangePlan::ClaimId first = other.claimFrom(0)->id;
    other.advance(first, 3 * M);
    const RangePlan::ClaimId second = other.race(first)->id;
    other.advance(second, M);
    EXPECT_TRUE(other.whole(first));
    other.complete(second);
    EXPECT_FALSE(other.holds(first));
    EXPECT_TRUE(other.done());
    EXPECT_TRUE(other.consistent());
}

// A reader from the first byte takes a pending range from where it is, and
// what lies before stays pending.
TEST(RangePlanTest, ClaimAtSplitsAPendingRange) {
    RangePlan plan(10 * M, 10 * M);
    const std::optional<RangePlan::Claim> claim = plan.claimAt(4 * M);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->range, (ByteRange{4 * M, 10 * M}));
    EXPECT_EQ(plan.pieceAt(M)->state, RangePlan::Piece::State::Pending);
    EXPECT_FALSE(plan.claimAt(5 * M)) << "claimed already";
    EXPECT_EQ(plan.pieceAt(5 * M)->state, RangePlan::Piece::State::Claimed);
    EXPECT_FALSE(plan.pieceAt(10 * M));
    EXPECT_TRUE(plan.consistent());
}

TEST(RangePlanTest, FetchedPrefixIsNotAskedForAgain) {
    RangePlan plan(10 * M, 10 * M, RangePlan::kSmallestSteal, 3 * M);
    EXPECT_EQ(plan.fetched(), 3 * M);
    const std::optional<RangePlan::Claim> claim = plan.claimFrom(3 * M);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->range, (ByteRange{3 * M, 10 * M}));
    EXPECT_TRUE(plan.consistent());
}
