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
// victim's end; its connection must stop there. A connection reports the
// bytes it wrote (advance), and lets go of its claim once whole (complete)
// or when it broke (release: the rest is pending again, first in line).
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
    // The pending range that begins at `start`, for a connection that is
    // already fetching from there (its request asked for the rest of the
    // body); none when no pending range begins there.
    std::optional<Claim> claimFrom(std::int64_t start);

    // `bytes` more of the claim were written, in order from its position; at
    // most up to its end.
    void advance(ClaimId id, std::int64_t bytes);
    // The claim is whole: its connection lets go of it.
    void complete(ClaimId id);
    // The connection lets go of its claim early: the rest is pending again,
    // ahead of everything else.
    void release(ClaimId id);

    bool holds(ClaimId id) const;
    // Where the claim's next byte goes, and where it ends now (a steal may
    // have moved the end since it was handed out).
    std::int64_t position(ClaimId id) const;
    std::int64_t end(ClaimId id) const;
    bool whole(ClaimId id) const { return position(id) >= end(id); }

    std::int64_t length() const { return length_; }
    std::int64_t fetched() const { return fetched_; }
    bool done() const { return fetched_ == length_; }
    bool anyPending() const { return !pending_.empty(); }
    int claimCount() const { return static_cast<int>(claims_.size()); }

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
    // Whether the layout covers [0, length) exactly, without gap or overlap,
    // and the fetched count agrees with it.
    bool consistent() const;

private:
    struct Held {
        ClaimId id;
        std::int64_t start;
        std::int64_t position;
        std::int64_t end;
    };

    Claim claimFront();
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
