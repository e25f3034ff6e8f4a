#pragma once

#include "platform/Result.h"
#include "retrieve/DownloadEngine.h"
#include "retrieve/DownloadOptions.h"
#include "retrieve/DownloadItem.h"
#include "retrieve/SaveFolder.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace zubrik {

// The downloads of the window, run by one DownloadEngine: starting one,
// stopping one or all, and each one's figures as the engine reports them
// (its place while it waits its turn). How a download ended is handed, on
// the thread that owns the jobs, to the handler given; what the user is told
// of it is not decided here.
class DownloadJobs : public QObject {
    Q_OBJECT
public:
    struct End {
        DownloadId id = 0;
        SaveFolder::Kind folder = SaveFolder::Kind::Program;
        bool stoppedByUser = false; // through stop() or stopAll()
        Result<QString> result;     // the file written, or why not
    };
    using EndHandler = std::function<void(const End&)>;

    // `options` carries the certificate file, stall limit and redirect bound;
    // its cancel token, progress and retry-wait callbacks are each job's own.
    DownloadJobs(DownloadOptions options, EndHandler onEnd, QObject* parent = nullptr);
    ~DownloadJobs() override; // cancels like cancelAll()

    // Downloads `address` into a new file at `path` once its turn comes (an
    // empty address fails as a bad one). `folder` says which folder `path`
    // lies in.
    DownloadId start(const QString& address, const QString& path, SaveFolder::Kind folder);
    // Stops the download, running or waiting, at the user's request; false
    // when none with that id is left.
    bool stop(DownloadId id);
    void stopAll();
    // Stops every download at once; none of them reaches the end handler,
    // and no temporary file stays behind.
    void cancelAll();

    // The downloads not ended yet, waiting ones included.
    int running() const { return static_cast<int>(jobs_.size()); }
    // Each download's figures now, in the order they were started; the speed
    // follows about the last second.
    std::vector<DownloadItem> items();

    // The engine the downloads run on, which other transfers may share.
    DownloadEngine& engine() { return engine_; }

private:
    struct Job;
    void ended(DownloadId id, Result<QString> result);

    EndHandler onEnd_;
    DownloadId nextId_ = 1;
    std::vector<std::unique_ptr<Job>> jobs_;
    DownloadEngine engine_; // last: it reports into the jobs above
};

} // namespace zubrik
