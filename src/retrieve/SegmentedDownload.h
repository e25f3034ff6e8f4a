#pragma once

#include "platform/PartFile.h"
#include "retrieve/DownloadOptions.h"
#include "retrieve/DownloadSession.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace zubrik {

class CurlMultiRun;
class HttpTransfer;

// Drives one download: the requests a DownloadSession asks for, on one
// libcurl multi handle, and the temporary file they write into. It holds no
// rule of its own; Module1::DownloadFile runs one to its end.
class SegmentedDownload {
public:
    SegmentedDownload(QString address, QString path, DownloadOptions options);
    ~SegmentedDownload();
    SegmentedDownload(const SegmentedDownload&) = delete;
    SegmentedDownload& operator=(const SegmentedDownload&) = delete;

    Result<QString> run();

private:
    class Sink;
    struct Transfer {
        // The transfer goes first, as it points at the sink.
        std::unique_ptr<Sink> sink;
        std::unique_ptr<HttpTransfer> transfer;
    };

    // From the transfers' callbacks.
    Status onHead(DownloadSession::AttemptId id, const HttpReplyInfo& info);
    Status onBody(DownloadSession::AttemptId id, const char* data, std::size_t size);
    Status doFileStep(const DownloadSession::FileStep& step);

    void apply();
    void reportProgress();
    std::chrono::milliseconds untilNextWake() const;

    QString address_;
    QString path_;
    DownloadOptions options_;
    DownloadSession session_;
    std::optional<PartFile> file_; // its destructor removes an unfinished file
    std::map<DownloadSession::AttemptId, Transfer> transfers_;
    std::pair<std::int64_t, std::int64_t> reported_{-1, -1}; // received and total, last told
    // Declared last: it lets go of the handles before they are freed.
    std::unique_ptr<CurlMultiRun> multi_;
};

} // namespace zubrik
