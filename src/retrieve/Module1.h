#pragma once

#include "platform/Result.h"
#include "retrieve/DownloadOptions.h"

#include <QString>

namespace zubrik::Module1 {

// Fetches `address` (http or https only, also after redirects; one that starts
// at https never goes on over plain http) into a new file
// at `path`. The body goes to a hidden temporary file beside `path` that gets
// its visible name only once complete and synced; an existing file is never
// touched: if `path` is taken the file is named "name (2).ext", "name
// (3).ext"...
//
// A body of a known length of at least `segmentedFrom`, from a server that
// takes ranges and names a validator (ETag or Last-Modified), comes over up
// to `maxConnections` connections; every range reply must repeat that
// validator and fit what was asked. A transfer that breaks (a reset, a body
// cut short, a stall, 5xx, 408, 429) resumes where its bytes end with Range
// and If-Range, or, with no validator to tie two replies together, starts
// over from the first byte: at once while other connections still bring
// bytes, otherwise as an outage, counted once: one probe tries again after
// 1, 2, 4, 8, 16 backoff units (or what Retry-After asks, within that step
// and 30); when it brings new bytes the rest goes on at once, and after five
// probes that brought nothing the download fails. A body whose end was never
// announced is confirmed by asking for what comes after it. The rules are
// DownloadSession's.
//
// Fails, leaving nothing on disk, when the address cannot be opened, the
// reply is refused (another 4xx, a web page or JSON, an empty body), the
// retries run out, the end cannot be confirmed, the download is cancelled,
// or the file cannot be written (a length that would leave less free than
// the disk keeps free is refused at once). On success returns the path of
// the file written.
Result<QString> DownloadFile(const QString& address, const QString& path,
                             const DownloadOptions& options);

} // namespace zubrik::Module1
