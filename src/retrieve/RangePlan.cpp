#include "RangePlan.h"

#include <algorithm>

namespace zubrik {

RangePlan::RangePlan(std::int64_t length, std::int64_t largestClaim, std::int64_t smallestSteal,
                     std::int64_t fetchedPrefix)
    : length_(std::max<std::int64_t>(0, length)),
      largestClaim_(std::max<std::int64_t>(1, largestClaim)),
      smallestSteal_(std::max<std::int64_t>(1, smallestSteal)),
      fetched_(std::clamp<std::int64_t>(fetchedPrefix, 0, length_)) {
    if (fetched_ < length_)
        pending_.push_back({fetched_, length_});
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
    const ClaimId id = nextId_++;
    claims_.push_back({id, front.start, front.start, front.end});
    return {id, front};
}

std::optional<RangePlan::Claim> RangePlan::next() {
    if (!pending_.empty())
        return claimFront();
    // Work stealing: the second half of the largest range still being fetched.
    Held* victim = nullptr;
    for (Held& held : claims_) {
        const std::int64_t left = held.end - held.position;
        if (victim == nullptr || left > victim->end - victim->position)
            victim = &held;
    }
    if (victim == nullptr || victim->end - victim->position < 2 * smallestSteal_)
        return std::nullopt;
    const std::int64_t middle = victim->position + (victim->end - victim->position) / 2;
    const ByteRange stolen{middle, victim->end};
    victim->end = middle;
    const ClaimId id = nextId_++;
    claims_.push_back({id, stolen.start, stolen.start, stolen.end});
    return Claim{id, stolen};
}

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

RangePlan::Held* RangePlan::find(ClaimId id) {
    const auto at =
        std::find_if(claims_.begin(), claims_.end(), [id](const Held& h) { return h.id == id; });
    return at == claims_.end() ? nullptr : &*at;
}

const RangePlan::Held* RangePlan::find(ClaimId id) const {
    return const_cast<RangePlan*>(this)->find(id);
}

void RangePlan::advance(ClaimId id, std::int64_t bytes) {
    Held* held = find(id);
    if (held == nullptr || bytes <= 0)
        return;
    const std::int64_t taken = std::min(bytes, held->end - held->position);
    held->position += taken;
    fetched_ += taken;
}

void RangePlan::complete(ClaimId id) {
    release(id);
}

void RangePlan::release(ClaimId id) {
    const auto at =
        std::find_if(claims_.begin(), claims_.end(), [id](const Held& h) { return h.id == id; });
    if (at == claims_.end())
        return;
    if (at->position < at->end)
        pending_.push_front({at->position, at->end});
    claims_.erase(at);
}

bool RangePlan::holds(ClaimId id) const {
    return find(id) != nullptr;
}

std::int64_t RangePlan::position(ClaimId id) const {
    const Held* held = find(id);
    return held ? held->position : 0;
}

std::int64_t RangePlan::end(ClaimId id) const {
    const Held* held = find(id);
    return held ? held->end : 0;
}

std::vector<RangePlan::Piece> RangePlan::layout() const {
    std::vector<Piece> open;
    for (const ByteRange& range : pending_)
        open.push_back({range, Piece::State::Pending, 0});
    for (const Held& held : claims_) {
        if (held.position < held.end)
            open.push_back({{held.position, held.end}, Piece::State::Claimed, held.id});
    }
    std::sort(open.begin(), open.end(), [](const Piece& a, const Piece& b) {
        return a.range.start < b.range.start ||
               (a.range.start == b.range.start && a.range.end < b.range.end);
    });
    std::vector<Piece> all;
    std::int64_t at = 0;
    for (const Piece& piece : open) {
        if (piece.range.start > at)
            all.push_back({{at, piece.range.start}, Piece::State::Fetched, 0});
        all.push_back(piece);
        at = std::max(at, piece.range.end);
    }
    if (at < length_)
        all.push_back({{at, length_}, Piece::State::Fetched, 0});
    return all;
}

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
    return at == length_ && fetched == fetched_;
}

} // namespace zubrik
