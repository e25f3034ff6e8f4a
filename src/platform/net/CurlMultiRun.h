#pragma once

#include "platform/net/CurlEasy.h"
#include "platform/net/HttpTransfer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace zubrik {

// One transfer that ended, and how.
struct EndedTransfer {
    HttpTransfer* transfer;
    Result<HttpReplyInfo> outcome;
};

// Drives any number of transfers on one libcurl multi handle, on the calling
// thread, and applies what libcurl has no option for: each transfer's stall
// and phase limits, counted in milliseconds, and a stop request, which wakes
// a wait at once. Transfers may be added between steps; each ends exactly once.
// Its transfers share TLS sessions and name lookups (a share handle of the
// run's own), so a host's later connections resume the first one's session
// instead of a full handshake each, and the certificate store is parsed once
// for all of them (kept in the multi handle).
class CurlMultiRun {
public:
    explicit CurlMultiRun(std::stop_token cancel);
    ~CurlMultiRun();
    CurlMultiRun(const CurlMultiRun&) = delete;
    CurlMultiRun& operator=(const CurlMultiRun&) = delete;

    // Every transfer on a connection of its own, never a stream among others
    // on one HTTP/2 connection: a server that paces each connection gives
    // several connections more than one. Connections are still kept alive
    // and reused one transfer after another.
    void separateConnections();

    // Starts `transfer`, which must outlive its end. One that cannot start
    // ends at the next step.
    void add(HttpTransfer& transfer);
    // Stops a running transfer without reporting it.
    void drop(HttpTransfer& transfer);

    // Moves the running transfers on, waiting at most `limit` for one of them
    // to end, and returns those that ended (none when the limit passed
    // first). With nothing running it just waits. A stop request ends the
    // wait at once, and every running transfer as cancelled.
    std::vector<EndedTransfer> step(std::chrono::milliseconds limit);

    // Makes the running step() return once libcurl's current pass ends; for
    // a callback that needs its caller to act.
    void returnSoon() { returnSoon_ = true; }
    // Ends a wait of step() at once, from any thread: work for its caller
    // arrived from elsewhere.
    void wake();

private:
    using Clock = std::chrono::steady_clock;

    void waitForStop(Clock::time_point deadline);
    void end(std::vector<EndedTransfer>& ended, HttpTransfer* transfer,
             Result<HttpReplyInfo> outcome);
    // Takes `transfer` off the multi handle and the share: its easy handle
    // may outlive this run, and must then hold no pointer into it.
    void detach(HttpTransfer& transfer);

    std::stop_token cancel_;
    // Declared before the multi handle, so it goes after it: the share must
    // outlast every connection the multi handle closes as it goes.
    CurlSharePtr share_;
    CurlMultiPtr multi_;
    std::optional<std::stop_callback<std::function<void()>>> wake_;
    std::vector<HttpTransfer*> running_;
    std::vector<EndedTransfer> pending_; // ended before they could start
    bool returnSoon_ = false;
    std::atomic<bool> woken_{false}; // wake() was called: step() returns
};

// Runs one transfer to its end on a multi handle of its own.
Result<HttpReplyInfo> runTransfer(HttpTransfer& transfer, const std::stop_token& cancel);

} // namespace zubrik
