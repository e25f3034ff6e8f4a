#pragma once

#include "platform/Result.h"
#include "retrieve/DownloadOptions.h"

#include <QString>

#include <memory>

namespace zubrik {

class CurlMultiRun;

// One download run to its end on the calling thread, on a multi handle of
// its own: what Module1::DownloadFile does. The engine that runs the
// window's downloads drives the same DownloadDriver on a shared one.
class SegmentedDownload {
public:
    SegmentedDownload(QString address, QString path, DownloadOptions options);
    ~SegmentedDownload();
    SegmentedDownload(const SegmentedDownload&) = delete;
    SegmentedDownload& operator=(const SegmentedDownload&) = delete;

    Result<QString> run();

private:
    QString address_;
    QString path_;
    DownloadOptions options_;
    std::unique_ptr<CurlMultiRun> multi_;
};

} // namespace zubrik
