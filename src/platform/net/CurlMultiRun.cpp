/*
 * Drives HTTP transfers for CurlMultiRun. add() puts each transfer's easy handle on the run's
 * multi handle and share, or keeps its setup failure in pending_. step() then loops: it performs,
 * collects finished transfers, enforces each transfer's timeLeft, and polls until something ends,
 * the limit passes, or a wake arrives. Every ending goes through end(), which detaches the handle
 * before reporting it. The stop callback and wake() both interrupt curl_multi_poll through
 * curl_multi_wakeup, and woken_ keeps a wake that arrived outside a poll.
 */
#include "CurlMultiRun.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zubrik {

namespace {

using namespace std::chrono_literals;

// The longest single wait for socket activity: a safety net, since every
// event that matters (data, a stall or phase deadline, a stop request) wakes
// it sooner.
constexpr auto kLongestWait = 200ms;

// TLS sessions and name lookups, shared by the transfers of one run. Without
// lock functions libcurl takes no lock on it, and needs none: every handle of
// a run is driven by the one thread that calls step(). Null when libcurl
// cannot make one; the transfers then run as they would without it.
CurlSharePtr makeShare() {
    initCurlOnce();
    CurlSharePtr share(curl_share_init());
    // If either kind cannot be shared, the whole share is dropped rather than kept half set up;
    // the null check then skips the remaining setopt calls.
    for (const curl_lock_data shared : {CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
        if (share && curl_share_setopt(share.get(), CURLSHOPT_SHARE, shared) != CURLSHE_OK)
            share.reset();
    }
    return share;
}

} // namespace

CurlMultiRun::CurlMultiRun(std::stop_token cancel)
    : cancel_(std::move(cancel)), share_(makeShare()), multi_(curl_multi_init()) {
    // With no multi handle there is no poll to interrupt; waitForStop then waits on the stop token
    // directly.
    if (multi_)
        wake_.emplace(cancel_, [m = multi_.get()] { curl_multi_wakeup(m); });
}

CurlMultiRun::~CurlMultiRun() {
    wake_.reset(); // no wake-up may reach a multi handle being cleaned up
    // Transfers still running here are detached but never reported.
    for (HttpTransfer* transfer : running_)
        detach(*transfer);
}

void CurlMultiRun::detach(HttpTransfer& transfer) {
    curl_multi_remove_handle(multi_.get(), transfer.easy());
    if (share_)
        curl_easy_setopt(transfer.easy(), CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
}

void CurlMultiRun::separateConnections() {
    if (multi_)
        curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, long{CURLPIPE_NOTHING});
}

void CurlMultiRun::add(HttpTransfer& transfer) {
    // A transfer that failed in its constructor never touches the multi handle; its failure waits
    // in pending_ for the next step().
    if (const Failure* failed = transfer.setupFailure()) {
        pending_.push_back({&transfer, *failed});
        return;
    }
    if (share_)
        curl_easy_setopt(transfer.easy(), CURLOPT_SHARE, share_.get());
    // On a failed add, detach() also clears the share again, so the easy handle keeps no pointer
    // into this run.
    if (!multi_ || curl_multi_add_handle(multi_.get(), transfer.easy()) != CURLM_OK) {
        detach(transfer);
        pending_.push_back({&transfer, fail(FailureKind::Setup)});
        return;
    }
    // Resets the transfer's stall clock, so time spent before add() does not count against it.
    transfer.started();
    running_.push_back(&transfer);
}

void CurlMultiRun::drop(HttpTransfer& transfer) {
    // Dropping a transfer that already ended, or was never added, does nothing.
    const auto at = std::find(running_.begin(), running_.end(), &transfer);
    if (at == running_.end())
        return;
    detach(transfer);
    running_.erase(at);
}

void CurlMultiRun::end(std::vector<EndedTransfer>& ended, HttpTransfer* transfer,
                       Result<HttpReplyInfo> outcome) {
    detach(*transfer);
    running_.erase(std::find(running_.begin(), running_.end(), transfer));
    ended.push_back({transfer, std::move(outcome)});
}

std::vector<EndedTransfer> CurlMultiRun::step(std::chrono::milliseconds limit) {
    // Queued setup failures are reported first; clear() leaves the moved-from vector in a known
    // empty state.
    std::vector<EndedTransfer> ended = std::move(pending_);
    pending_.clear();
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Cancellation is checked first on every pass and ends every running transfer, taken from
        // the back.
        if (cancel_.stop_requested()) {
            while (!running_.empty())
                end(ended, running_.back(), fail(FailureKind::Cancelled));
            return ended;
        }
        if (running_.empty()) {
            // With nothing running and nothing to report, the call blocks until the deadline, a
            // stop request or wake().
            if (ended.empty())
                waitForStop(deadline);
            return ended;
        }
        int stillRunning = 0;
        if (curl_multi_perform(multi_.get(), &stillRunning) != CURLM_OK) {
            while (!running_.empty())
                end(ended, running_.back(), fail(FailureKind::Network));
            return ended;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            HttpTransfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            const CURLcode code = message->data.result;
            // CURLINFO_PRIVATE holds the HttpTransfer that the constructor set; a handle without
            // one is skipped.
            if (transfer != nullptr)
                end(ended, transfer, transfer->finish(code));
        }
        const auto now = Clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Example: a 1000 ms limit with 400 ms gone leaves a wait of 600 ms. A transfer with 250
        // ms left lowers it to 250. One with 0 ms or less ends as stalled without advancing i,
        // since end() erased it.
        for (std::size_t i = 0; i < running_.size();) {
            const auto left = running_[i]->timeLeft(now);
            if (left.count() <= 0) {
                end(ended, running_[i], fail(FailureKind::Stalled));
                continue;
            }
            wait = std::min(wait, left);
            ++i;
        }
        // exchange() clears the wake flag, so each wake() ends exactly one step.
        if (!ended.empty() || wait.count() <= 0 || running_.empty() || returnSoon_ ||
            woken_.exchange(false)) {
            returnSoon_ = false;
            return ended;
        }
        // At least 1 ms, so the poll never spins, and at most kLongestWait: a 600 ms wait polls
        // for 200 ms, then the loop rechecks everything.
        wait = std::clamp<std::chrono::milliseconds>(wait, 1ms, kLongestWait);
        if (curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) !=
            CURLM_OK) {
            while (!running_.empty())
                end(ended, running_.back(), fail(FailureKind::Network));
            return ended;
        }
    }
}

void CurlMultiRun::waitForStop(Clock::time_point deadline) {
    if (multi_) {
        // libcurl's own wait, so that wake() ends it as a stop request does.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Negative time left becomes 0, and the cap keeps the millisecond count within an int.
        const auto wait = std::clamp<std::chrono::milliseconds>(left, 0ms, std::chrono::hours(24));
        // A wake() sent before this poll would not interrupt it, so the flag is checked first; it
        // is cleared either way.
        if (!woken_.exchange(false))
            curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        woken_ = false;
        return;
    }
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate never holds, so only the deadline or a stop request ends this wait.
    woken.wait_until(lock, cancel_, deadline, [] { return false; });
}

void CurlMultiRun::wake() {
    woken_ = true;
    if (multi_)
        curl_multi_wakeup(multi_.get());
}

Result<HttpReplyInfo> runTransfer(HttpTransfer& transfer, const std::stop_token& cancel) {
    CurlMultiRun run(cancel);
    run.add(transfer);
    for (;;) {
        // The hour is only a step size: stepping continues until the transfer ends, including by
        // cancellation.
        std::vector<EndedTransfer> ended = run.step(std::chrono::hours(1));
        if (!ended.empty())
            return std::move(ended.front().outcome);
    }
}

} // namespace zubrik
