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

// Once nothing is left to hand out or split, which share a free connection
// should race (fetch the same rest, first to finish wins): the one that
// would end last, when a new connection at the best pace this download has
// seen (`bestPace`, bytes a second), set-up included, would likely beat it
// by far. A share is judged only once it has run (or been silent) a second;
// one silent that long counts as stopped. None when racing would not pay.
std::optional<std::size_t> shareToRace(std::span<const RunningShare> shares, double bestPace);

} // namespace zubrik
