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
// 8 and 16 backoff units; every other broken part waits. As soon as the probe
// brings new bytes the outage is over and the waiting parts go again at once.
// After the fifth probe that brought nothing the download gives up.
//
// A server's Retry-After is honoured: no probe goes before the time it asked
// for (its latest ask counts, also for probes that break without one), never
// sooner than the backoff step and at most 30 units a wait. While that time
// has not passed the outage outlasts the fifth probe, up to 300 units of
// waiting in all (10 minutes at the real unit of a second); then it gives up.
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
    // The most one outage waits in all while a server's Retry-After asks for
    // more time than the five probes took.
    static constexpr std::int64_t kMaxOutageUnits = 300;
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
    void heed(std::optional<std::int64_t> retryAfterSeconds);
    void schedule();

    std::chrono::milliseconds unit_;
    Now now_;
    bool outage_ = false;
    int retries_ = 0;
    std::int64_t waitedUnits_ = 0; // the waits of the current outage, in all
    std::int64_t askedUntil_ = 0;  // the server asked for no probe before this many units of it
    Clock::time_point probeAt_{};
    std::chrono::milliseconds lastWait_{0};
};

// The seconds a Retry-After header asks for. Its delay-seconds form, any size
// (a value past what fits is "very long"), or an HTTP-date (IMF-fixdate, or
// the obsolete RFC 850 and asctime forms), counted from the reply's own Date
// header when that is a date too (so a server whose clock differs from ours
// asks for what it means), else from `now`; a date past asks for 0. Nothing
// for anything else.
std::optional<std::int64_t>
retryAfterSeconds(std::string_view value, std::string_view replyDate = {},
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace zubrik
