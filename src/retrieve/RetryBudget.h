#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace zubrik {

// When a download tries again after its connections broke, and when it gives
// up. No I/O; the clock is injected.
//
// Breaks are counted per outage, not per connection: when the server
// restarts or the network goes away, every connection breaks at once, and
// that is one event. The first break that brought little starts an outage;
// from then on one attempt at a time (the probe) tries again, after 1, 2, 4,
// 8 and 16 backoff units (or what a Retry-After asks, within that step and 30
// units); every other broken part waits. As soon as the probe brings new
// bytes the outage is over and the waiting parts go again at once. After the
// fifth probe that brought nothing the download gives up.
//
// An attempt that brought a good stretch before it broke (a server that
// drops every connection after so many bytes) is not an outage: its part
// goes again at once, uncounted.
class RetryBudget {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr int kMaxRetries = 5;
    static constexpr int kMaxWaitUnits = 30;
    // An attempt that brought at least this many new bytes before it broke is
    // followed by the next at once.
    static constexpr std::int64_t kSteadyAttempt = 1024 * 1024;

    explicit RetryBudget(std::chrono::milliseconds unit, Now now = &Clock::now);

    enum class Verdict {
        Now,    // the part may go again at once
        Wait,   // the part waits for the outage to end (see probeAt())
        GiveUp, // the retries are spent
    };

    // An attempt broke after it brought `newBytes` bytes never seen before.
    // `probe`: it was the outage's probe. `retryAfterSeconds`: what the
    // server's Retry-After asked, if it did.
    Verdict broke(bool probe, std::int64_t newBytes,
                  std::optional<std::int64_t> retryAfterSeconds = std::nullopt);
    // New bytes arrived on the probe: the outage is over.
    void recovered();

    bool inOutage() const { return outage_; }
    // During an outage: when the probe may go, and whether that time has come.
    Clock::time_point probeAt() const { return probeAt_; }
    bool probeDue() const { return outage_ && now_() >= probeAt_; }
    // The retries of the current outage (the probe's number once it goes).
    int retries() const { return retries_; }
    // How long the latest schedule waits, for the progress display.
    std::chrono::milliseconds lastWait() const { return lastWait_; }

private:
    void schedule(std::optional<std::int64_t> retryAfterSeconds);

    std::chrono::milliseconds unit_;
    Now now_;
    bool outage_ = false;
    int retries_ = 0;
    Clock::time_point probeAt_{};
    std::chrono::milliseconds lastWait_{0};
};

// The seconds a Retry-After header asks for: its delay-seconds form, any
// size (a value past what fits is "very long"); nothing for another form.
std::optional<std::int64_t> retryAfterSeconds(std::string_view value);

} // namespace zubrik
