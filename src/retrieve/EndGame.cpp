#include "EndGame.h"

#include <algorithm>
#include <limits>

namespace zubrik {

namespace {

using namespace std::chrono_literals;

// Until then a share's pace says little: its connection may still be
// setting up, or just have begun.
constexpr auto kJudgedAfter = 1s;
// What a new connection costs before its first byte, as a guess.
constexpr double kSetUpSeconds = 0.2;
// A race pays when the share would take this many times as long as a new
// connection, and at least this long at all.
constexpr double kFactor = 2.0;
constexpr double kLeastSeconds = 0.5;

} // namespace

std::optional<std::size_t> shareToRace(std::span<const RunningShare> shares, double bestPace) {
    std::optional<std::size_t> chosen;
    double chosenLeft = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const RunningShare& share = shares[i];
        if (share.remaining <= 0 || (share.age < kJudgedAfter && share.silentFor < kJudgedAfter))
            continue;
        const double pace = share.silentFor >= kJudgedAfter ? 0 : share.bytesPerSecond;
        const double left = pace > 0 ? static_cast<double>(share.remaining) / pace
                                     : std::numeric_limits<double>::infinity();
        const double newcomer =
            kSetUpSeconds + static_cast<double>(share.remaining) / std::max(bestPace, 1.0);
        if (left < kLeastSeconds || left < kFactor * newcomer)
            continue;
        if (!chosen || left > chosenLeft) {
            chosen = i;
            chosenLeft = left;
        }
    }
    return chosen;
}

} // namespace zubrik
