#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace zubrik {

// A share still being fetched, as the end game sees it.
struct RunningShare {
    std::int64_t remaining = 0;             // bytes still to come
    double bytesPerSecond = -1;             // its recent pace; -1 not measured yet
    std::chrono::milliseconds age{0};       // since its request went out
    std::chrono::milliseconds silentFor{0}; // since its last byte
};

// What a new connection is likely to do: the best pace this download has
// seen (bytes a second, 0 while none is known) and how long a request takes
// to its first byte.
struct Newcomer {
    double bytesPerSecond = 0;
    double setUpSeconds = 0.2;
};

// Once nothing is left to hand out or split, which share a free connection
// should race (fetch the same rest, first to finish wins): the one that
// would end last, when a new connection would likely beat it by far. A
// share is judged only once it has run (or been silent) a second; one
// silent that long counts as stopped. None when racing would not pay.
std::optional<std::size_t> shareToRace(std::span<const RunningShare> shares,
                                       const Newcomer& newcomer);

// Once nothing is pending, which share a free connection should take the
// end of, and how much of it the share keeps: the share that would end last
// (at its own pace, or the newcomer's while it has none), split so that it
// and the newcomer would end together; half of it while no pace is known at
// all. None when the part taken would be under `smallestSteal` (a race may
// still pay then).
struct SplitPoint {
    std::size_t share = 0;
    std::int64_t keep = 0; // bytes of its rest the share keeps
    bool operator==(const SplitPoint&) const = default;
};
std::optional<SplitPoint> shareToSplit(std::span<const RunningShare> shares,
                                       const Newcomer& newcomer, std::int64_t smallestSteal);

} // namespace zubrik
