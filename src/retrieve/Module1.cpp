/*
 * Runs one SegmentedDownload for the address and path and returns its result: the written file's
 * path, or its failure.
 */
#include "Module1.h"

#include "retrieve/SegmentedDownload.h"

namespace zubrik::Module1 {

Result<QString> DownloadFile(const QString& address, const QString& path,
                             const DownloadOptions& options) {
    return SegmentedDownload(address, path, options).run();
}

} // namespace zubrik::Module1
