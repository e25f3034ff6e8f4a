#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zubrik {

// Bytes [start, end) of a body.
struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t size() const { return end - start; }
    bool operator==(const ByteRange&) const = default;
};

// Which bytes of a body of known length each connection fetches: no I/O, no
// clock, only the ranges. Every byte is pending, claimed by exactly one
// connection, or fetched; nothing is lost and nothing is fetched twice.
//
// A free connection asks next() for work: the first pending range (cut into
// pieces of at most `largestClaim`) or, once nothing is pending, the second
// half of the largest range another connection is still fetching (work
// stealing), so every connection stays busy to the end. A steal moves the
// victim's end; its connection must stop there. Once nothing can be split
// either, a free connection may race a claim (race()): it fetches the same
// rest, from where the claim's bytes end, and whichever is whole first
// wins. A connection reports the bytes it received (advance), and lets go
// of its claim once whole (complete) or when it broke (release: the rest is
// pending again, first in line, unless a racer still fetches it).
//
// Each claim has its own position (where its connection's next byte goes)
// and a front: every byte before it is fetched. They differ only in a race,
// where one connection may be ahead of the other: bytes behind the front
// are not written again.
class RangePlan {
public:
    using ClaimId = int;
    struct Claim {
        ClaimId id = 0;
        ByteRange range; // still to be fetched, as handed out
        bool operator==(const Claim&) const = default;
    };

    // Below this a steal would cost a connection more than it brings.
    static constexpr std::int64_t kSmallestSteal = 1024 * 1024;

    // A plan for `length` bytes of which the first `fetchedPrefix` are in.
    RangePlan(std::int64_t length, std::int64_t largestClaim,
              std::int64_t smallestSteal = kSmallestSteal, std::int64_t fetchedPrefix = 0);

    // The next range for a free connection; none when nothing is pending and
    // no claim is large enough to be split.
    std::optional<Claim> next();
    // The first pending range alone (what next() hands out before stealing).
    std::optional<Claim> nextPending();
    // Work stealing at a point of the caller's choosing: the part of
    // `victim`'s range from `at` to its end becomes a new claim, and the
    // victim ends at `at`. None when `at` is not inside the rest still to
    // come, or the victim races; how small a part is worth it is the
    // caller's to judge.
    std::optional<Claim> split(ClaimId victim, std::int64_t at);
    // The pending range that begins at `start`, for a connection that is
    // already fetching from there (its request asked for the rest of the
    // body); none when no pending range begins there.
    std::optional<Claim> claimFrom(std::int64_t start);

    // The pending range that holds `at`, from `at` on (what comes before
    // stays pending); none when `at` is fetched or claimed. For a connection
    // that reads the body from its first byte and takes what is still missing.
    std::optional<Claim> claimAt(std::int64_t at);
    // A second claim on the rest of `victim`'s range, from its front to its
    // end, for another connection to race it; none when the victim is in a
    // race already or whole. The two share their front and end: a steal
    // never takes from them.
    std::optional<Claim> race(ClaimId victim);

    // `bytes` more of the claim arrived, in order from its position (at most
    // up to its end); returns how many of them lie past the front, new to
    // the body (the others its race partner brought already).
    std::int64_t advance(ClaimId id, std::int64_t bytes);
    // The claim is whole: its connection lets go of it (and a race partner's
    // claim ends with it).
    void complete(ClaimId id);
    // The connection lets go of its claim early: the rest is pending again,
    // ahead of everything else, unless a race partner goes on with it.
    void release(ClaimId id);

    bool holds(ClaimId id) const;
    // Where the claim's next byte goes, where its bytes end (the front; ahead
    // of the position only in a race), and where it ends now (a steal may
    // have moved the end since it was handed out).
    std::int64_t position(ClaimId id) const;
    std::int64_t front(ClaimId id) const;
    std::int64_t end(ClaimId id) const;
    bool whole(ClaimId id) const { return front(id) >= end(id); }
    // The claim's race partner, 0 when it has none.
    ClaimId partner(ClaimId id) const;

    std::int64_t length() const { return length_; }
    std::int64_t fetched() const { return fetched_; }
    bool done() const { return fetched_ == length_; }
    bool anyPending() const { return !pending_.empty(); }

    // The whole body in file order, each piece fetched, claimed or pending:
    // for checks that nothing overlaps and nothing is missing.
    struct Piece {
        enum class State { Fetched, Claimed, Pending };
        ByteRange range;
        State state = State::Fetched;
        ClaimId claim = 0; // when claimed
        bool operator==(const Piece&) const = default;
    };
    std::vector<Piece> layout() const;
    // The piece that holds `at`; none past the end.
    std::optional<Piece> pieceAt(std::int64_t at) const;
    // Whether the layout covers [0, length) exactly, without gap or overlap,
    // and the fetched count agrees with it.
    bool consistent() const;

private:
    struct Held {
        ClaimId id;
        std::int64_t position;
        std::int64_t front;
        std::int64_t end;
        ClaimId partner = 0;
    };

    Claim claimFront();
    Claim hold(std::int64_t start, std::int64_t end, ClaimId partner = 0);
    Held* find(ClaimId id);
    const Held* find(ClaimId id) const;

    std::int64_t length_;
    std::int64_t largestClaim_;
    std::int64_t smallestSteal_;
    std::deque<ByteRange> pending_;
    std::vector<Held> claims_;
    std::int64_t fetched_ = 0;
    ClaimId nextId_ = 1;
};

} // namespace zubrik
