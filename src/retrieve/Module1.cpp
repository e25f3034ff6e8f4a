#include "Module1.h"

#include "retrieve/SegmentedDownload.h"

namespace zubrik::Module1 {

Result<QString> DownloadFile(const QString& address, const QString& path,
                             const DownloadOptions& options) {
    return SegmentedDownload(address, path, options).run();
}

bool DownloadFile(const QString& address, const QString& path) {
    return DownloadFile(address, path, DownloadOptions{}).ok();
}

} // namespace zubrik::Module1
