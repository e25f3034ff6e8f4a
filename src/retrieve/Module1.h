#pragma once

#include "platform/Result.h"
#include "platform/TransferOptions.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace zubrik::Module1 {

// Reports the bytes of the body received so far and its announced size
// (-1 when not announced). Called on the downloading thread.
using DownloadProgressCallback = std::function<void(std::int64_t received, std::int64_t total)>;

// The transfer options (CA file, redirects, the 60 s stall limit that counts
// connecting too, cancel) and what only a download has.
struct DownloadOptions : TransferOptions {
    DownloadProgressCallback progress;
};

// Fetches `address` (http or https only, also after redirects) into a new file
// at `path`. The body goes to a hidden temporary file beside `path` that gets
// its visible name only once complete; an existing file is never touched: if
// `path` is taken the file is named "name (2).ext", "name (3).ext"... Fails,
// leaving nothing on disk, when the address cannot be opened, the reply is not
// 2xx, the body is a web page or JSON, the body is cut short, nothing arrives
// for the stall limit, the download is cancelled, or the file cannot be
// written. On success returns the path of the file written.
Result<QString> DownloadFile(const QString& address, const QString& path,
                             const DownloadOptions& options);

// The same with default options: whether the file was downloaded.
bool DownloadFile(const QString& address, const QString& path);

} // namespace zubrik::Module1
