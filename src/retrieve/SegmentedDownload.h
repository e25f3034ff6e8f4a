#pragma once

#include "platform/PartFile.h"
#include "platform/net/HttpMessage.h"
#include "retrieve/DownloadOptions.h"
#include "retrieve/RangePlan.h"
#include "retrieve/ReplyCheck.h"
#include "retrieve/RetryBudget.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zubrik {

class CurlMultiRun;
struct EndedTransfer;

// One download in progress: the requests in flight on one multi handle, the
// temporary file they write into, and the three rules they follow: the range
// plan (which bytes each connection fetches), the reply check (whether a
// reply fits what was asked and the body begun) and the retry budget (when
// to try again). Module1::DownloadFile runs one to its end.
class SegmentedDownload {
public:
    SegmentedDownload(QString address, QString path, DownloadOptions options);
    ~SegmentedDownload();
    SegmentedDownload(const SegmentedDownload&) = delete;
    SegmentedDownload& operator=(const SegmentedDownload&) = delete;

    Result<QString> run();

private:
    struct Attempt;
    class Sink;

    // Called from libcurl's callbacks of one attempt.
    Status onReply(Attempt& attempt, const HttpReplyInfo& info);
    Status onBody(Attempt& attempt, const char* data, std::size_t size);
    Status write(Attempt& attempt, const char* data, std::size_t size);
    Status afterWholeClaim(Attempt& attempt);
    Status openFile(Attempt& attempt);
    Status beginBody(Attempt& attempt, const BodyIdentity& identity, bool answeredRange);

    // Between the driver's steps.
    std::optional<Failure> settle(Attempt& attempt, Result<HttpReplyInfo> outcome);
    std::optional<Failure> broke(Attempt& attempt, Failure failure);
    std::optional<Failure> startOver(Failure why);
    void schedule();
    void start(std::optional<RangePlan::Claim> claim, bool probe);
    void let(Attempt& attempt);
    void purgeStale();
    int running() const;
    bool probeRunning() const;
    bool complete() const;
    std::int64_t written() const;
    void reportProgress();
    std::chrono::milliseconds untilNextWake() const;

    QString address_;
    QString path_;
    DownloadOptions options_;
    RetryBudget budget_;
    std::optional<PartFile> file_;         // its destructor removes an unfinished file
    QByteArray head_;                      // the body's first bytes, held until they show no page
    std::optional<BodyIdentity> identity_; // of the body begun, once its head is in
    std::optional<RangePlan> plan_;        // once the body's length is known
    std::int64_t streamed_ = 0;            // bytes written while the length is not known
    bool streamEnded_ = false;             // such a body ended cleanly
    bool streamWaiting_ = false;           // such a body broke and waits to be resumed
    bool restartWhole_ = false;            // the body is to be asked for again from its first byte
    bool splitAllowed_ = false;
    bool startedOver_ = false;   // after a reply that did not fit
    int generation_ = 0;         // moves on when the body starts over; older attempts stop
    std::int64_t highWater_ = 0; // the most bytes of the body ever written
    std::map<long, std::int64_t> carried_; // new bytes each open connection brought, by local port
    int connectionCap_;
    std::pair<std::int64_t, std::int64_t> reported_{-1, -1}; // received and total, last told
    std::vector<std::unique_ptr<Attempt>> attempts_;
    // Declared last: it lets go of the handles before they are freed.
    std::unique_ptr<CurlMultiRun> multi_;
};

} // namespace zubrik
