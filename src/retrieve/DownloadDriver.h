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
struct EndedTransfer;

// Does what one download's DownloadSession says: its requests, as transfers
// on a multi handle it may share with other downloads, and the temporary
// file they write into. It holds no rule of its own. Its owner steps the
// multi handle, hands it the transfers of its own that ended, lets time pass
// (tick) and takes the outcome once there is one.
class DownloadDriver {
public:
    using Clock = DownloadSession::Clock;

    DownloadDriver(QString address, QString path, DownloadOptions options, CurlMultiRun& multi);
    ~DownloadDriver(); // drops its transfers; an unfinished file is removed
    DownloadDriver(const DownloadDriver&) = delete;
    DownloadDriver& operator=(const DownloadDriver&) = delete;

    // Sends the first request.
    void begin();
    // Whether the transfer is one of this download's.
    bool owns(const HttpTransfer* transfer) const;
    // One of its transfers ended.
    void ended(EndedTransfer& end);
    // Time passed: the session's waits and end game, then its actions.
    void tick();
    // How many connections the download may have now (its share of a host's).
    void setAllowance(int connections);

    // Failed, or whole and committed: the file written, or why not. Nothing
    // while the download goes on. Once there is an outcome the driver holds
    // no transfer and no temporary file.
    std::optional<Result<QString>> outcome();

    // The same, for an owner that commits the whole file elsewhere (off the
    // thread that drives the transfers, since a commit syncs the file): the
    // failure, or the whole file to commit.
    struct Ending {
        std::optional<Failure> failure;
        std::optional<PartFile> file;
    };
    std::optional<Ending> end();
    std::optional<Clock::time_point> nextWake() const { return session_.nextWake(); }
    int connections() const { return static_cast<int>(transfers_.size()); }
    int wanted() const { return session_.wanted(); }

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
    void dropAll();
    void reportProgress();

    QString address_;
    QString path_;
    DownloadOptions options_;
    CurlMultiRun& multi_;
    DownloadSession session_;
    std::optional<PartFile> file_; // its destructor removes an unfinished file
    std::map<DownloadSession::AttemptId, Transfer> transfers_;
    std::pair<std::int64_t, std::int64_t> reported_{-1, -1}; // received and total, last told
    bool over_ = false;
};

} // namespace zubrik
