#include "RetryBudget.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace zubrik {

RetryBudget::RetryBudget(std::chrono::milliseconds unit, Now now)
    : unit_(unit), now_(std::move(now)) {}

RetryBudget::Verdict RetryBudget::broke(bool probe, std::int64_t newBytes,
                                        std::optional<std::int64_t> retryAfterSeconds) {
    if (!outage_) {
        if (newBytes >= kSteadyAttempt)
            return Verdict::Now;
        outage_ = true;
        retries_ = 1;
        schedule(retryAfterSeconds);
        return Verdict::Wait;
    }
    if (!probe)
        return Verdict::Wait; // the same outage, already counted
    if (retries_ >= kMaxRetries)
        return Verdict::GiveUp;
    ++retries_;
    schedule(retryAfterSeconds);
    return Verdict::Wait;
}

void RetryBudget::recovered() {
    outage_ = false;
    retries_ = 0;
}

void RetryBudget::schedule(std::optional<std::int64_t> retryAfterSeconds) {
    const std::int64_t step = std::int64_t{1} << (retries_ - 1);
    std::int64_t units = step;
    // A server's wish is honoured, but never sooner than the backoff step (a
    // "Retry-After: 0" would spend every retry at once) nor later than the cap.
    if (retryAfterSeconds)
        units = std::clamp<std::int64_t>(*retryAfterSeconds, step, kMaxWaitUnits);
    lastWait_ = unit_ * units;
    probeAt_ = now_() + lastWait_;
}

std::optional<std::int64_t> retryAfterSeconds(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty())
        return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (seconds > (std::numeric_limits<std::int64_t>::max() - 9) / 10)
            return std::numeric_limits<std::int64_t>::max();
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

} // namespace zubrik
