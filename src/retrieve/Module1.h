#pragma once

#include "platform/Result.h"
#include "platform/net/TransferOptions.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace zubrik::Module1 {

// Reports the bytes of the body received so far and its announced size
// (-1 when not announced). Called on the downloading thread.
using DownloadProgressCallback = std::function<void(std::int64_t received, std::int64_t total)>;

// Reports that the download waits before its `attempt`-th retry (1 for the
// first) for `wait`. Called on the downloading thread as the wait begins.
using RetryWaitCallback = std::function<void(int attempt, std::chrono::milliseconds wait)>;

// The transfer options (CA file, redirects, the 60 s stall limit that counts
// connecting too, cancel) and what only a download has.
struct DownloadOptions : TransferOptions {
    DownloadProgressCallback progress;
    RetryWaitCallback retryWait;
    // Retries wait 1, 2, 4, 8 and 16 times this; a Retry-After of n seconds
    // waits n times this (at most 30). Tests make it short.
    std::chrono::milliseconds backoffUnit{1000};
    // A body of at least this known length, from a server that takes ranges,
    // is fetched over several connections, at most this many.
    std::int64_t segmentedFrom = 2 * 1024 * 1024;
    int maxConnections = 8;
};

// Fetches `address` (http or https only, also after redirects) into a new file
// at `path`. The body goes to a hidden temporary file beside `path` that gets
// its visible name only once complete; an existing file is never touched: if
// `path` is taken the file is named "name (2).ext", "name (3).ext"...
//
// A transfer that breaks (a reset, a body cut short, a stall, 5xx, 408, 429)
// resumes where its bytes end, asking for the rest with Range and If-Range.
// Retries wait 1, 2, 4, 8, 16 backoff units (or what Retry-After asks, up to
// 30); after 5 retries in a row the download fails. An attempt that brought
// new bytes starts the count afresh, and one that brought at least 1 MiB is
// followed by the next at once. A body of a known length of at least
// `segmentedFrom` from a server that takes ranges comes in parallel segments
// over up to `maxConnections` connections on one multi handle.
//
// Fails, leaving nothing on disk, when the address cannot be opened, the
// reply is refused (another 4xx, a web page or JSON), the retries run out,
// nothing arrives for the stall limit, the download is cancelled, or the file
// cannot be written. On success returns the path of the file written.
Result<QString> DownloadFile(const QString& address, const QString& path,
                             const DownloadOptions& options);

// The same with default options: whether the file was downloaded.
bool DownloadFile(const QString& address, const QString& path);

} // namespace zubrik::Module1
