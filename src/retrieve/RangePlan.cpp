/*
 * Divides a body of known length into byte ranges and tracks who fetches each one. Pending ranges
 * wait in a deque, and each claim keeps its own position, a front (the first byte neither it nor
 * its racing partner has brought) and an end. Callers take work with next(), nextPending(),
 * claimAt() or claimFrom(), shrink running claims by split() or by stealing in next(), and pair a
 * racer with race(). They report bytes with advance() and end claims with complete() or release(),
 * which return any unfetched rest to pending. layout() rebuilds the whole body's picture, with
 * fetched bytes as the gaps, and consistent() checks it.
 */
#include "RangePlan.h"

#include <algorithm>

namespace zubrik {

// Inputs are clamped: a negative length gives an empty body, claim and steal sizes are at least
// one byte, and a prefix already fetched counts in fetched_, so only [fetchedPrefix, length)
// starts pending.
RangePlan::RangePlan(std::int64_t length, std::int64_t largestClaim, std::int64_t smallestSteal,
                     std::int64_t fetchedPrefix)
    : length_(std::max<std::int64_t>(0, length)),
      largestClaim_(std::max<std::int64_t>(1, largestClaim)),
      smallestSteal_(std::max<std::int64_t>(1, smallestSteal)),
      fetched_(std::clamp<std::int64_t>(fetchedPrefix, 0, length_)) {
    if (fetched_ < length_)
        pending_.push_back({fetched_, length_});
}

// Ids come from a rising counter, so a claim made later has the larger id; front and position both
// start at `start`.
RangePlan::Claim RangePlan::hold(std::int64_t start, std::int64_t end, ClaimId partner) {
    const ClaimId id = nextId_++;
    claims_.push_back({id, start, start, end, partner});
    return {id, {start, end}};
}

RangePlan::Claim RangePlan::claimFront() {
    ByteRange front = pending_.front();
    pending_.pop_front();
    // Pieces of nearly equal size, none above the largest: a remainder of a
    // few bytes would cost a request of its own.
    const std::int64_t pieces = (front.size() + largestClaim_ - 1) / largestClaim_;
    const std::int64_t piece = (front.size() + pieces - 1) / pieces;
    if (front.size() > piece) {
        pending_.push_front({front.start + piece, front.end});
        front.end = front.start + piece;
    }
    return hold(front.start, front.end);
}

std::optional<RangePlan::Claim> RangePlan::next() {
    if (!pending_.empty())
        return claimFront();
    // Work stealing: the second half of the largest range still being
    // fetched, never of one being raced.
    Held* victim = nullptr;
    for (Held& held : claims_) {
        const std::int64_t left = held.end - held.front;
        if (held.partner == 0 && (victim == nullptr || left > victim->end - victim->front))
            victim = &held;
    }
    // Both halves must reach smallestSteal. Example: front 100, end 300, steal 50 leaves the
    // victim [100, 200) and gives the new claim [200, 300).
    if (victim == nullptr || victim->end - victim->front < 2 * smallestSteal_)
        return std::nullopt;
    const std::int64_t middle = victim->front + (victim->end - victim->front) / 2;
    const std::int64_t end = victim->end;
    victim->end = middle;
    return hold(middle, end);
}

std::optional<RangePlan::Claim> RangePlan::nextPending() {
    if (pending_.empty())
        return std::nullopt;
    return claimFront();
}

// `at` is a body offset strictly inside the unfetched part; the victim keeps [front, at) and the
// new claim gets [at, end).
std::optional<RangePlan::Claim> RangePlan::split(ClaimId victim, std::int64_t at) {
    Held* held = find(victim);
    if (held == nullptr || held->partner != 0 || at <= held->front || at >= held->end)
        return std::nullopt;
    const std::int64_t end = held->end;
    held->end = at;
    return hold(at, end);
}

// Only a pending range that begins exactly at `start` qualifies; it is moved to the front so that
// claimFront() cuts it to the largest claim size.
std::optional<RangePlan::Claim> RangePlan::claimFrom(std::int64_t start) {
    const auto at = std::find_if(pending_.begin(), pending_.end(),
                                 [start](const ByteRange& r) { return r.start == start; });
    if (at == pending_.end())
        return std::nullopt;
    const ByteRange range = *at;
    pending_.erase(at);
    pending_.push_front(range);
    return claimFront();
}

std::optional<RangePlan::Claim> RangePlan::claimAt(std::int64_t at) {
    const auto in = std::find_if(pending_.begin(), pending_.end(),
                                 [at](const ByteRange& r) { return r.start <= at && at < r.end; });
    if (in == pending_.end())
        return std::nullopt;
    // Example: pending [0, 1000) with `at` 400 leaves [0, 400) pending and claims from 400.
    if (in->start < at) {
        const ByteRange after{at, in->end};
        in->end = at;
        pending_.push_back(after);
    }
    return claimFrom(at);
}

// The racer covers the same [front, end), and both claims name each other; after this the raced
// claim can no longer be split, stolen from or raced again.
std::optional<RangePlan::Claim> RangePlan::race(ClaimId victim) {
    Held* held = find(victim);
    if (held == nullptr || held->partner != 0 || held->front >= held->end)
        return std::nullopt;
    const std::int64_t from = held->front;
    const std::int64_t end = held->end;
    Claim racer = hold(from, end, victim);
    find(victim)->partner = racer.id; // `held` may have moved with the new claim
    return racer;
}

RangePlan::Held* RangePlan::find(ClaimId id) {
    const auto at =
        std::find_if(claims_.begin(), claims_.end(), [id](const Held& h) { return h.id == id; });
    return at == claims_.end() ? nullptr : &*at;
}

const RangePlan::Held* RangePlan::find(ClaimId id) const {
    return const_cast<RangePlan*>(this)->find(id);
}

std::int64_t RangePlan::advance(ClaimId id, std::int64_t bytes) {
    Held* held = find(id);
    if (held == nullptr || bytes <= 0)
        return 0;
    held->position += std::min(bytes, held->end - held->position);
    // Only bytes past the shared front count. Victim front 500 brings 200: front 700, gained 200.
    // Racer at 500 brings 100: gained 0. It brings 150 more: position 750, gained 50. So fetched_
    // never counts a byte twice.
    const std::int64_t gained = std::max<std::int64_t>(0, held->position - held->front);
    held->front += gained;
    fetched_ += gained;
    if (Held* partner = held->partner != 0 ? find(held->partner) : nullptr)
        partner->front = held->front;
    return gained;
}

void RangePlan::complete(ClaimId id) {
    const Held* held = find(id);
    if (held == nullptr)
        return;
    const ClaimId partner = held->partner;
    // Releasing `id` first leaves the partner on its own, so the partner's release then puts back
    // any rest that is not yet in.
    release(id);
    if (partner != 0)
        release(partner);
}

void RangePlan::release(ClaimId id) {
    const auto at =
        std::find_if(claims_.begin(), claims_.end(), [id](const Held& h) { return h.id == id; });
    if (at == claims_.end())
        return;
    if (Held* partner = at->partner != 0 ? find(at->partner) : nullptr) {
        partner->partner = 0; // it goes on alone from the shared front
    } else if (at->front < at->end) {
        pending_.push_front({at->front, at->end});
    }
    claims_.erase(
        std::find_if(claims_.begin(), claims_.end(), [id](const Held& h) { return h.id == id; }));
}

bool RangePlan::holds(ClaimId id) const {
    return find(id) != nullptr;
}

// These getters return 0 for an id that is no longer held; a partner of 0 means the claim is not
// raced.
std::int64_t RangePlan::position(ClaimId id) const {
    const Held* held = find(id);
    return held ? held->position : 0;
}

std::int64_t RangePlan::front(ClaimId id) const {
    const Held* held = find(id);
    return held ? held->front : 0;
}

std::int64_t RangePlan::end(ClaimId id) const {
    const Held* held = find(id);
    return held ? held->end : 0;
}

RangePlan::ClaimId RangePlan::partner(ClaimId id) const {
    const Held* held = find(id);
    return held ? held->partner : 0;
}

std::vector<RangePlan::Piece> RangePlan::layout() const {
    std::vector<Piece> open;
    for (const ByteRange& range : pending_)
        open.push_back({range, Piece::State::Pending, 0});
    for (const Held& held : claims_) {
        // A race is one piece, under the claim it began with.
        const bool racer = held.partner != 0 && held.partner < held.id;
        if (held.front < held.end && !racer)
            open.push_back({{held.front, held.end}, Piece::State::Claimed, held.id});
    }
    std::sort(open.begin(), open.end(), [](const Piece& a, const Piece& b) {
        return a.range.start < b.range.start ||
               (a.range.start == b.range.start && a.range.end < b.range.end);
    });
    std::vector<Piece> all;
    std::int64_t at = 0;
    for (const Piece& piece : open) {
        // Gaps between open pieces are fetched bytes. Example: length 1000 with a claim [200, 600)
        // and pending [600, 1000) yields Fetched [0, 200) first.
        if (piece.range.start > at)
            all.push_back({{at, piece.range.start}, Piece::State::Fetched, 0});
        all.push_back(piece);
        at = std::max(at, piece.range.end);
    }
    if (at < length_)
        all.push_back({{at, length_}, Piece::State::Fetched, 0});
    return all;
}

// The layout is rebuilt on each call; an offset outside [0, length) gives none.
std::optional<RangePlan::Piece> RangePlan::pieceAt(std::int64_t at) const {
    for (const Piece& piece : layout()) {
        if (piece.range.start <= at && at < piece.range.end)
            return piece;
    }
    return std::nullopt;
}

// True when the pieces tile [0, length) with no gap, overlap or empty piece and their fetched
// bytes equal fetched_. Each raced pair must also name each other and share one front and one end.
bool RangePlan::consistent() const {
    std::int64_t at = 0;
    std::int64_t fetched = 0;
    for (const Piece& piece : layout()) {
        if (piece.range.start != at || piece.range.end <= piece.range.start)
            return false;
        if (piece.state == Piece::State::Fetched)
            fetched += piece.range.size();
        at = piece.range.end;
    }
    for (const Held& held : claims_) {
        const Held* partner = held.partner != 0 ? find(held.partner) : nullptr;
        if (held.position > held.end || held.front > held.end ||
            (held.partner != 0 && (partner == nullptr || partner->partner != held.id ||
                                   partner->front != held.front || partner->end != held.end)))
            return false;
    }
    return at == length_ && fetched == fetched_;
}

} // namespace zubrik
