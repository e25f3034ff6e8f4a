#pragma once

#include "platform/PartFile.h"
#include "platform/net/HttpMessage.h"
#include "retrieve/Module1.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zubrik {

class CurlMultiRun;
class HttpTransfer;
struct EndedTransfer;

// One download in progress: the segments of the body, the connections
// fetching them on one multi handle, the temporary file they write into, and
// the rules for resuming, retrying and splitting. Module1::DownloadFile runs
// one to its end.
class SegmentedDownload {
public:
    SegmentedDownload(QString address, QString path, const Module1::DownloadOptions& options);
    ~SegmentedDownload();
    SegmentedDownload(const SegmentedDownload&) = delete;
    SegmentedDownload& operator=(const SegmentedDownload&) = delete;

    Result<QString> run();

private:
    using Clock = std::chrono::steady_clock;
    struct Segment;
    class Sink;

    Status onReply(Segment& segment, Sink& sink, const HttpReplyInfo& info);
    Status onBody(Segment& segment, Sink& sink, const char* data, std::size_t size);
    Status openFile(Segment& first);
    Status takeWholeBody(Segment& segment, const HttpReplyInfo& info);
    void noteReply(const HttpReplyInfo& info);

    void start(Segment& segment);
    std::optional<Failure> settle(Segment& segment, Sink& sink, Result<HttpReplyInfo> outcome);
    std::optional<Failure> retryLater(Segment& segment, const Sink& sink, Failure failure);
    Status startOver(Segment& segment);
    void purgeStale();
    void joinOpenConnection(Segment& waiting);
    void startDue();
    void split();
    bool complete() const;
    int running() const;
    std::chrono::milliseconds untilNextRetry() const;

    QString address_;
    QString path_;
    const Module1::DownloadOptions& options_;
    std::optional<PartFile> file_; // its destructor removes an unfinished file
    QByteArray head_;              // the body's first bytes, held until they show no page
    std::int64_t total_ = -1;      // the body's length, when known
    QByteArray validator_;         // ETag, else Last-Modified: If-Range on every resume
    bool rangesAccepted_ = false;
    bool splitDone_ = false;
    bool startedOver_ = false; // after a 416 or a misfit Content-Range
    int generation_ = 0;       // moves on when the body starts over; older sinks stop
    std::int64_t received_ = 0;
    std::int64_t mostReceived_ = 0; // at the last failure: tells whether a retry brought bytes
    int retries_ = 0;               // in a row, without new bytes
    int connectionCap_;
    std::vector<std::unique_ptr<Segment>> segments_;
    // Declared last: it lets go of the handles before they are freed.
    std::unique_ptr<CurlMultiRun> multi_;
};

} // namespace zubrik
