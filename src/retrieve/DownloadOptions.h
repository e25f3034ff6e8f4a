#pragma once

#include "platform/net/TransferOptions.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace zubrik {

// Reports the bytes of the body received so far and its announced size
// (-1 when not announced). Called on the downloading thread.
using DownloadProgressCallback = std::function<void(std::int64_t received, std::int64_t total)>;

// Reports that the download waits before its `attempt`-th retry (1 for the
// first of an outage) for `wait`. Called on the downloading thread as the
// wait begins.
using RetryWaitCallback = std::function<void(int attempt, std::chrono::milliseconds wait)>;

// The transfer options (CA file, redirects, the 60 s stall limit that counts
// connecting too, cancel) and what only a download has.
struct DownloadOptions : TransferOptions {
    DownloadProgressCallback progress;
    RetryWaitCallback retryWait;
    // Retries wait 1, 2, 4, 8 and 16 times this; a Retry-After of n seconds
    // waits n times this (within that step and 30). Tests make it short.
    std::chrono::milliseconds backoffUnit{1000};
    // A body of at least this known length, from a server that takes ranges
    // and names a validator, is fetched over several connections, at most
    // this many.
    std::int64_t segmentedFrom = 2 * 1024 * 1024;
    int maxConnections = 8;
};

} // namespace zubrik
