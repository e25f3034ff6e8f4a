#include "EndGame.h"

#include <algorithm>
#include <limits>

namespace zubrik {

namespace {

using namespace std::chrono_literals;

// Until then a share's pace says little: its connection may still be
// setting up, or just have begun.
constexpr auto kJudgedAfter = 1s;
// A race pays when the share would take this many times as long as a new
// connection, and at least this long at all.
constexpr double kFactor = 2.0;
constexpr double kLeastSeconds = 0.5;

} // namespace

std::optional<std::size_t> shareToRace(std::span<const RunningShare> shares,
                                       const Newcomer& newcomer) {
    std::optional<std::size_t> chosen;
    double chosenLeft = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const RunningShare& share = shares[i];
        if (share.remaining <= 0 || (share.age < kJudgedAfter && share.silentFor < kJudgedAfter))
            continue;
        const double pace = share.silentFor >= kJudgedAfter ? 0 : share.bytesPerSecond;
        const double left = pace > 0 ? static_cast<double>(share.remaining) / pace
                                     : std::numeric_limits<double>::infinity();
        const double fresh = newcomer.setUpSeconds + static_cast<double>(share.remaining) /
                                                         std::max(newcomer.bytesPerSecond, 1.0);
        if (left < kLeastSeconds || left < kFactor * fresh)
            continue;
        if (!chosen || left > chosenLeft) {
            chosen = i;
            chosenLeft = left;
        }
    }
    return chosen;
}

std::optional<SplitPoint> shareToSplit(std::span<const RunningShare> shares,
                                       const Newcomer& newcomer, std::int64_t smallestSteal) {
    const double bestPace = newcomer.bytesPerSecond;
    std::optional<std::size_t> chosen;
    double chosenLeft = -1;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const RunningShare& share = shares[i];
        const double pace = share.bytesPerSecond > 0 ? share.bytesPerSecond : bestPace;
        const double left = pace > 0 ? static_cast<double>(share.remaining) / pace
                                     : static_cast<double>(share.remaining);
        if (share.remaining > 0 && left > chosenLeft) {
            chosen = i;
            chosenLeft = left;
        }
    }
    if (!chosen)
        return std::nullopt;
    const RunningShare& share = shares[*chosen];
    const double rest = static_cast<double>(share.remaining);
    double keep = rest / 2;
    if (bestPace > 0) {
        // keep / own pace == set-up + (rest - keep) / best pace
        const double own = share.bytesPerSecond > 0 ? share.bytesPerSecond : bestPace;
        keep = own * (newcomer.setUpSeconds * bestPace + rest) / (bestPace + own);
    }
    const auto kept = static_cast<std::int64_t>(std::clamp(keep, 0.0, rest));
    if (share.remaining - kept < smallestSteal)
        return std::nullopt;
    return SplitPoint{*chosen, kept};
}

} // namespace zubrik
